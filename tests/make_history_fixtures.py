"""Writes the fixture files of an older OpenMDAO and numpy into tests/data/history_openmdao_3_33.

Run it with a Python whose environment holds numpy<2, openmdao==3.33.0 and sqlitedict:

    python3 -m venv /tmp/om333 && /tmp/om333/bin/pip install "numpy<2" openmdao==3.33.0 sqlitedict
    /tmp/om333/bin/python tests/make_history_fixtures.py

OpenMDAO up to 3.43 writes the combined scaling as scaler/adder (no total_* members), and
numpy 1 pickles its arrays under numpy.core. One history is written with pickle protocol 5
(numeric._frombuffer) and one with protocol 2 (multiarray._reconstruct, _codecs.encode). The
one report (the runs scale alike) keeps its data line and what follows; the JavaScript library before it is left out.
"""
import pathlib
import sys

import numpy
import openmdao

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import openmdao_history  # noqa: E402

TARGET = pathlib.Path(__file__).parent / "data" / "history_openmdao_3_33"
MARKER = "var data ="


def main():
    assert numpy.__version__.startswith("1."), numpy.__version__
    assert openmdao.__version__ == "3.33.0", openmdao.__version__
    for protocol in (5, 2):
        out = openmdao_history.run(TARGET / ("protocol%d" % protocol), protocol)
        report = out / "driver_scaling_report.html"
        text = report.read_text(encoding="utf-8")
        report.unlink()
    # Both runs scale alike: one report, kept beside the two folders.
    start = text.rfind("\n", 0, text.index(MARKER)) + 1
    (TARGET / "driver_scaling_report.html").write_text("<html><head><script>\n" + text[start:],
                                                       encoding="utf-8")


if __name__ == "__main__":
    main()
