"""Writes the stub kelvane_base.pyi from the built module with nanobind's stub generator.

The generator reads every dotted name in a signature line as a module-qualified type and
imports its module, also inside a default text such as 'log_mesh.txt'; the imports of names
that occur only inside quoted texts and docstrings are dropped again here.

Usage: write_stub.py <module directory> <pattern file> <output file>
"""
import re
import subprocess
import sys


def drop_imports_from_texts(stub):
    """The stub without `import x` lines whose x occurs only inside texts and docstrings."""
    unquoted = re.sub(r'"""[\s\S]*?"""|' r"'(?:[^'\\\n]|\\.)*'|\"(?:[^\"\\\n]|\\.)*\"",
                      "''", stub)
    lines = []
    for line in stub.splitlines(keepends=True):
        imported = re.fullmatch(r"import (\w+)\n", line)
        if imported and not re.search(rf"(?<![\w.]){imported[1]}\.", unquoted):
            continue
        lines.append(line)
    return "".join(lines)


def main(module_dir, pattern_file, output):
    subprocess.run([sys.executable, "-m", "nanobind.stubgen", "-q", "-P", "-i", module_dir,
                    "-p", pattern_file, "-m", "kelvane_base", "-o", output], check=True)
    with open(output, encoding="utf-8") as f:
        stub = f.read()
    with open(output, "w", encoding="utf-8") as f:
        f.write(drop_imports_from_texts(stub))


if __name__ == "__main__":
    main(*sys.argv[1:])
