"""Fuzz batches of the history decoding against the host's unpickler (history_fuzz.py): each
batch runs in a child interpreter under a memory cap, so that a crash or a blow-up fails the
test, and every stream the decoding reads must give the records of a strict reference
reading. KELVANE_FUZZ_STREAMS sets the streams per protocol (2,000 by default, a few seconds
in all) and KELVANE_FUZZ_SEED shifts the seeds, for longer runs by hand."""
import json
import os

import pytest

from capped_child import run_capped

STREAMS = int(os.environ.get("KELVANE_FUZZ_STREAMS", "2000"))
SEED = int(os.environ.get("KELVANE_FUZZ_SEED", "0"))

FUZZ = """
import history_fuzz
history_fuzz.main()
"""


@pytest.mark.parametrize("protocol", range(6))
def test_fuzzed_history_pickles_decode_as_the_unpickler_reads_them(tmp_path, protocol):
    run = run_capped(FUZZ, protocol, SEED + 10 + protocol, STREAMS, tmp_path,
                     timeout=120 + STREAMS // 50)
    current = tmp_path / "current.bin"
    assert run.returncode == 0, (run.stderr[-2000:],
                                 current.read_bytes().hex() if current.exists() else None)
    summary = json.loads(run.stdout)
    assert summary["disagreements"] == [], summary["disagreements"][:3]
    assert summary["outcomes"].get("read", 0) > 0 and "UnpicklingError" in summary["outcomes"]
