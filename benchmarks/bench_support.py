"""What the benchmarks share: the test fixtures' host session and simulator, a timer, and interleaved rounds."""
import argparse
import contextlib
import pathlib
import shutil
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "extension" / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "extension" / "tests" / "simulator"))

from conftest import DuckDBSession, SimulatorProcess, settled_history  # noqa: E402
from tolvane_service_sim import make_private_directory  # noqa: E402


def timed(duckdb, sql):
    """Seconds one statement takes in the host."""
    started = time.perf_counter()
    duckdb.query(sql)
    return time.perf_counter() - started


def add_runs_argument(parser, default=9):
    """--runs: rounds of every case; fewer than five make a median that one slow run can move."""
    def at_least_five(text):
        runs = int(text)
        if runs < 5:
            raise argparse.ArgumentTypeError("at least 5 runs")
        return runs
    parser.add_argument("--runs", type=at_least_five, default=default)


def interleaved(cases, runs):
    """{name: [sample per round]}: `runs` rounds in which each case (a function of no arguments returning its
    sample) runs once, the order turned by one each round, so that drift of the machine and the order of the runs
    fall on every case alike."""
    names = list(cases)
    samples = {name: [] for name in names}
    for round_index in range(runs):
        shift = round_index % len(names)
        for name in names[shift:] + names[:shift]:
            samples[name].append(cases[name]())
    return samples


def finished_history(simulator, expected):
    """Waits until the service has the finishes of `expected` query-history records, so that no report of one
    sample goes out during the next; fails when it holds more or they never come."""
    finished = sum("status" in record for record in settled_history(simulator, expected))
    if finished != expected:
        raise SystemExit(f"the service holds {finished} finished query-history records, {expected} expected")


def secret_sql(simulator):
    """Creates secret "s" for the simulator and trusts its test CA in httpfs too."""
    return (f"CREATE SECRET s (TYPE tolvane, ENDPOINT '{simulator.endpoint}', TOKEN 'sim-token', "
            f"CA_BUNDLE '{simulator.ca_file}'); SET ca_cert_file = '{simulator.ca_file}'")


def resident_mib(duckdb):
    """The host process's resident memory now, in MiB."""
    with open(f"/proc/{duckdb.process.pid}/status") as status:
        return next(int(line.split()[1]) / 1024 for line in status if line.startswith("VmRSS:"))


def peak_in_fresh_host(setup_sql, sql):
    """MiB the statement's peak resident memory rises above what a new host holds after `setup_sql`."""
    host = DuckDBSession()
    try:
        host.query(setup_sql)
        held = resident_mib(host)
        _, peak = measured(host, sql)
        return peak - held
    finally:
        host.close()


@contextlib.contextmanager
def service_with_table(table):
    """The simulator with table lake.main.<table["name"]> loaded, and a host holding secret "s" for it (the test CA
    trusted by httpfs too); yields (simulator, host, ids, state directory) and stops both afterwards."""
    state_dir = make_private_directory()
    simulator = SimulatorProcess(state_dir)
    duckdb = DuckDBSession()
    try:
        ids = simulator.load({"catalogs": [{"name": "lake", "schemas": [{"name": "main", "tables": [table]}]}]})
        duckdb.query(secret_sql(simulator))
        yield simulator, duckdb, ids, state_dir
    finally:
        duckdb.close()
        simulator.stop()
        shutil.rmtree(state_dir, ignore_errors=True)


def reset_peak_memory(duckdb):
    """Starts a new peak of the host process's resident memory."""
    with open(f"/proc/{duckdb.process.pid}/clear_refs", "w") as refs:
        refs.write("5")


def peak_memory_mib(duckdb):
    """The host process's peak resident memory since the last reset, in MiB."""
    with open(f"/proc/{duckdb.process.pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def measured(duckdb, sql):
    """(seconds, peak MiB) of one statement in the host."""
    reset_peak_memory(duckdb)
    seconds = timed(duckdb, sql)
    return seconds, peak_memory_mib(duckdb)
