"""Damage done to a store's file in place, as a bad disk or a stray write does it."""


def flip(path, at):
    """Flips a bit of the byte at `at`."""
    with open(path, "r+b") as f:
        f.seek(at)
        b = f.read(1)
        f.seek(at)
        f.write(bytes([b[0] ^ 0x20]))


def cut(path, size):
    """Cuts the file to `size` bytes."""
    with open(path, "r+b") as f:
        f.truncate(size)
