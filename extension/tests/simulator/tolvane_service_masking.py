"""Column masks of the simulated service: a table's "masked_columns" (catalog spec) may not be written by the caller.

An INSERT whose column list names a masked column is refused after it ran over the copies of the tables: with 403
WRITE_TO_MASKED_COLUMN when it wrote only NULL into the masked columns it names, and with 403
MASKED_COLUMN_VALUE when it wrote a value into one of them.
"""
import re

from tolvane_service_catalog import quote_identifier
from tolvane_sim_answer import Answer

IDENTIFIER = r'(?:"(?:[^"]|"")*"|[A-Za-z_][A-Za-z0-9_$]*)'
INSERT_HEAD = re.compile(rf"\s*INSERT\s+INTO\s+(?P<target>{IDENTIFIER}(?:\s*\.\s*{IDENTIFIER}){{0,2}})\s*"
                         rf"\((?P<columns>\s*{IDENTIFIER}(?:\s*,\s*{IDENTIFIER})*)\s*\)", re.IGNORECASE)


def masked_column_refusal(connection, catalog, text, counts_before):
    """The refusal of an INSERT that named a masked column, or None. `connection` holds the tables after the
    statement ran; `counts_before` maps each table id to its (row count, ...) before."""
    head = INSERT_HEAD.match(text)
    if not head:
        return None
    target = [unquoted(part) for part in re.findall(IDENTIFIER, head.group("target"))]
    schema, table = find_table(catalog, target)
    if not table or not table.masked_columns:
        return None
    masks = {name.lower() for name in table.masked_columns}
    named = [name for name in (unquoted(part) for part in re.findall(IDENTIFIER, head.group("columns")))
             if name.lower() in masks]
    if not named:
        return None
    relation = ".".join(quote_identifier(part) for part in (catalog.name, schema.name, table.name))
    written = [name for name in named if connection.execute(
        f"SELECT count({quote_identifier(name)}) FROM {relation} WHERE rowid >= ?",
        [counts_before[table.id][0]]).fetchone()[0]]
    if written:
        return Answer.error(403, "MASKED_COLUMN_VALUE", f"column {written[0]} is masked for your role; "
                            "a value cannot be written into it")
    return Answer.error(403, "WRITE_TO_MASKED_COLUMN", f"column {named[0]} is masked for your role")


def unquoted(identifier):
    return identifier[1:-1].replace('""', '"') if identifier.startswith('"') else identifier


def find_table(catalog, parts):
    """(schema, table) named by the last one or two parts of a qualified name; (None, None) when unknown."""
    schema_name = parts[-2] if len(parts) > 1 else None
    for schema in catalog.schemas.values():
        if schema_name is not None and schema.name.lower() != schema_name.lower():
            continue
        for table in schema.tables.values():
            if table.name.lower() == parts[-1].lower():
                return schema, table
    return None, None
