"""Vesk: an embedded cognitive memory store for AI agents.

Open a store on a directory, store memories, recall the context of a query:

    from vesk import Vesk, Level

    with Vesk("/tmp/brain") as brain:
        brain.store("We fire the glaze at 1240 degrees", level=Level.Decisions)
        print(brain.recall("glaze firing", token_budget=500))

Everything is in the extension module vesk._core and importable from here. The
reference, with what each method returns and raises, is docs/api.md in the
source tree (the same text as the docstrings of vesk/_core.pyi, which editors
show); runnable examples of the main tasks are in its examples/ folder.
"""

from vesk import _core
from vesk._core import *  # noqa: F401,F403
# The module's own list: type checkers read the package's names from it.
from vesk._core import __all__ as __all__

__version__ = getattr(_core, "__version__", "0.1.0")
