"""The last step of a benchmark script: its report printed, and written to
the file given with --out as well."""


def emit(text: str, out: str | None) -> None:
    print(text, end="")
    if out:
        with open(out, "w") as f:
            f.write(text)
