"""A DuckDB session in the official Python package, imported the ordinary way, driven a line at a time.

Each input line is one SQL text; every statement of it is answered by one JSON line, then {"done": true}:
{"ok": true, "columns", "types", "rows"} with each value as DuckDB writes it as text (null for NULL), or
{"ok": false, "error_type", "error"}. A line may instead be a JSON object {"sql", "other", "values_sql"}: its SQL runs
on a second connection of the same database, or, with "values_sql", its one statement is run with the values of the
one row that SQL gives bound to its parameters, as the package's own values. SIGUSR1 interrupts the statement
running on the first connection, as a user's Ctrl-C would. The tests start it as a fork of duckdb_worker_server.py;
it runs on its own as well."""
import datetime
import decimal
import json
import math
import os
import signal
import struct
import sys
import threading

# Blocked before the engine starts any thread (importing it may), so that every thread inherits the mask and only
# the thread that waits for it takes the signal.
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})

import duckdb  # noqa: E402


def render_float(value):
    if math.isnan(value) or math.isinf(value):
        return repr(value)
    # The shortest text that reads back as the same single-precision number, as DuckDB writes a FLOAT.
    single = struct.unpack("f", struct.pack("f", value))[0]
    for digits in range(1, 10):
        text = "%.*g" % (digits, value)
        if struct.unpack("f", struct.pack("f", float(text)))[0] == single:
            return repr(float(text))
    return repr(value)


def render_fraction(text):
    """'12:00:00.500000' -> '12:00:00.5', as DuckDB trims the microseconds of times and timestamps."""
    if "." not in text:
        return text
    whole, fraction = text.split(".", 1)
    fraction = fraction.rstrip("0")
    return f"{whole}.{fraction}" if fraction else whole


def render_offset(stamp):
    offset = stamp.utcoffset()
    minutes = int(offset.total_seconds() // 60)
    sign = "-" if minutes < 0 else "+"
    hours, minutes = divmod(abs(minutes), 60)
    return f"{sign}{hours:02d}" + (f":{minutes:02d}" if minutes else "")


def render_blob(value):
    return "".join(chr(byte) if 32 <= byte < 127 and byte != 92 else f"\\x{byte:02X}" for byte in value)


def render_interval(value):
    days, seconds = value.days, value.seconds
    parts = [f"{days} day" + ("s" if abs(days) != 1 else "")] if days else []
    if seconds or value.microseconds or not parts:
        hours, rest = divmod(seconds, 3600)
        minutes, seconds = divmod(rest, 60)
        parts.append(render_fraction(f"{hours:02d}:{minutes:02d}:{seconds:02d}.{value.microseconds:06d}"))
    return " ".join(parts)


NESTED_KEYS = ("list", "array", "struct", "map")


def render_nested(value, kind):
    """A value inside a LIST, STRUCT or MAP: DuckDB quotes nothing there but struct keys."""
    return "NULL" if value is None else render(value, kind)


def render(value, kind):
    """The value as DuckDB's own text of its type `kind` (a DuckDBPyType)."""
    type_id = kind.id
    if type_id in ("list", "array"):
        child = kind.children[0][1]
        return "[" + ", ".join(render_nested(item, child) for item in value) + "]"
    if type_id == "struct" and all(not name for name, _ in kind.children):
        # A struct of unnamed fields comes as a tuple and reads (1, 1.50).
        return "(" + ", ".join(render_nested(item, child) for item, (_, child) in zip(value, kind.children)) + ")"
    if type_id == "struct":
        return "{" + ", ".join(f"'{name}': {render_nested(value[name], child)}" for name, child in kind.children) + "}"
    if type_id == "map":
        key_type, value_type = kind.children[0][1], kind.children[1][1]
        # Keys of a nested type cannot be dict keys: the package gives such a MAP as its key and value lists.
        entries = zip(value["key"], value["value"]) if key_type.id in NESTED_KEYS else value.items()
        return "{" + ", ".join(f"{render_nested(k, key_type)}={render_nested(v, value_type)}"
                               for k, v in entries) + "}"
    if type_id == "union":
        member = next(child for name, child in kind.children[1:] if name)
        return render(value, member)
    if isinstance(value, bool):
        return "true" if value else "false"
    if type_id == "float":
        return render_float(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return render_blob(bytes(value))
    if isinstance(value, datetime.datetime):
        text = render_fraction(value.replace(tzinfo=None).isoformat(sep=" "))
        return text + render_offset(value) if value.tzinfo else text
    if isinstance(value, datetime.time):
        return render_fraction(value.isoformat())
    if isinstance(value, datetime.timedelta):
        return render_interval(value)
    if isinstance(value, decimal.Decimal):
        return str(value)
    return str(value)


def answer_error(error):
    text = str(error)
    kind, separator, message = text.partition(" Error: ")
    if not separator:
        kind, message = type(error).__name__, text
    return {"ok": False, "error_type": kind, "error": message}


def answer_result(connection):
    description = connection.description or []
    rows = connection.fetchall() if description else []
    kinds = [column[1] for column in description]
    return {"ok": True, "columns": [column[0] for column in description], "types": [str(kind) for kind in kinds],
            "rows": [[None if value is None else render(value, kind) for value, kind in zip(row, kinds)]
                     for row in rows]}


def run_line(connection, sql):
    try:
        statements = connection.extract_statements(sql)
    except duckdb.Error as error:
        return [answer_error(error)]
    answers = []
    for statement in statements:
        try:
            connection.execute(statement)
            answers.append(answer_result(connection))
        except duckdb.Error as error:
            answers.append(answer_error(error))
    return answers


def interrupt_on_signal(connection):
    """Interrupts the connection at each SIGUSR1, from a thread of its own: the main thread may be inside a statement,
    where Python runs no signal handler. The signal is blocked in every other thread (main blocks it first)."""
    def wait_for_signals():
        while True:
            signal.sigwait({signal.SIGUSR1})
            connection.interrupt()

    threading.Thread(target=wait_for_signals, daemon=True).start()


def run_with_values(connection, sql, values_sql):
    """The statement run with the values of the one row `values_sql` gives, bound to its parameters."""
    try:
        values = list(connection.execute(values_sql).fetchone())
        connection.execute(sql, values)
        return [answer_result(connection)]
    except duckdb.Error as error:
        return [answer_error(error)]


def run_request(connection, other, request):
    if request.get("values_sql"):
        return run_with_values(connection, request["sql"], request["values_sql"])
    if request.get("other"):
        return run_line(other, request["sql"])
    return run_line(connection, request["sql"])


def main():
    # As many engine threads as processors this process may run on (the engine counts the machine's), as on a
    # machine of that size: a pinned run's workers would otherwise each start and wake a thread for every processor.
    connection = duckdb.connect(config={"allow_unsigned_extensions": "true", "threads": len(os.sched_getaffinity(0))})
    other = connection.cursor()
    interrupt_on_signal(connection)
    for line in sys.stdin:
        if line.startswith("{"):
            answers = run_request(connection, other, json.loads(line))
        else:
            answers = run_line(connection, line)
        for answer in answers:
            print(json.dumps(answer), flush=True)
        print(json.dumps({"done": True}), flush=True)
    # Closed here, not at exit: the signal thread keeps a reference, and a database left open at exit writes no
    # checkpoint, so its log would stay beside its file.
    other.close()
    connection.close()


if __name__ == "__main__":
    main()
