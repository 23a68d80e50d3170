"""What the benchmarks share: the test fixtures' host session and simulator, and a timer."""
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "extension" / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "extension" / "tests" / "simulator"))

from conftest import DuckDBSession, SimulatorProcess  # noqa: E402,F401
from tolvane_service_sim import make_private_directory  # noqa: E402,F401


def timed(duckdb, sql):
    """Seconds one statement takes in the host."""
    started = time.perf_counter()
    duckdb.query(sql)
    return time.perf_counter() - started
