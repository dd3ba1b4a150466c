"""The docstrings of _velto_cpp, written once in its stub (src/python/_velto_cpp.pyi), as the
table the module is built with: the build runs

    python tools/stub_docs.py STUB HEADER

and the module looks each docstring up by its name in the header (python/docstrings.hpp). The
test suite reads the stub through `docstrings()` as well, to check the module against it.
"""

import ast
import sys
from pathlib import Path


def docstrings(stub: Path) -> dict[str, str]:
    """Name to docstring, for the module ("") and each documented class, method and function of
    the stub ("Frame", "Frame.shape", "drop_nulls"), cleaned as inspect.cleandoc cleans them."""
    tree = ast.parse(stub.read_text(encoding="utf-8"), filename=str(stub))
    found = {}

    def visit(node, prefix):
        text = ast.get_docstring(node, clean=True)
        name = prefix[:-1] if isinstance(node, ast.Module) else prefix + node.name
        if text is not None:
            found[name] = text
        if isinstance(node, (ast.Module, ast.ClassDef)):
            inner = "" if isinstance(node, ast.Module) else name + "."
            for child in node.body:
                if isinstance(child, (ast.ClassDef, ast.FunctionDef)):
                    visit(child, inner)

    visit(tree, ".")
    return found


def c_string(text: str) -> str:
    """A C++ string literal of the text's UTF-8 bytes: printable ASCII as itself, the rest as
    octal escapes (never more than three digits, so the next character cannot join one)."""
    out = []
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def header(stub: Path) -> str:
    entries = "\n".join(f"    {{{c_string(name)}, {c_string(text)}}},"
                        for name, text in docstrings(stub).items())
    return f"""// Made by tools/stub_docs.py from {stub.name}: change the docstrings there.
#pragma once

#include <string_view>

namespace velto::python {{

struct StubDocstring {{
    std::string_view name;
    const char* text;
}};

inline constexpr StubDocstring stub_docstrings[] = {{
{entries}
}};

}} // namespace velto::python
"""


def main() -> None:
    stub, out = map(Path, sys.argv[1:3])
    text = header(stub)
    # Written only when it changes, so that a build after an unrelated change recompiles nothing.
    if not out.exists() or out.read_text(encoding="utf-8") != text:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
