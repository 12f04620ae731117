"""Vesk: an embedded cognitive memory store for AI agents."""

from vesk import _core
from vesk._core import *  # noqa: F401,F403
from vesk._core import __all__ as __all__  # type checkers take the package's names from it

__all__ = list(__all__)  # the package's own copy
__version__ = getattr(_core, "__version__", "0.1.0")
