"""Runs a piece of Python in a child interpreter under a memory cap, so that a crash, a
blow-up or a hang of what it exercises shows as a failure of the test that started it
instead of taking the test run down."""
import pathlib
import subprocess
import sys
import textwrap

TESTS = pathlib.Path(__file__).parent
MEMORY_CAP = 2 << 30

PRELUDE = """
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, ({cap}, {cap}))
sys.path.insert(0, {tests!r})
"""


def run_capped(code, *args, stdin=None, timeout=120, cap=MEMORY_CAP):
    """Runs `code` with `args` as sys.argv[1:] and `stdin` (bytes) as its standard input;
    returns the finished process, its output as bytes."""
    script = PRELUDE.format(cap=cap, tests=str(TESTS)) + textwrap.dedent(code)
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], input=stdin,
                          capture_output=True, timeout=timeout)
