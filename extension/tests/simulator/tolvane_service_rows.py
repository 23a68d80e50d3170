"""The wire form of result rows, built by the statement's own DuckDB so that every value leaves as the engine holds
it: one JSON object per row, keyed by result column name.

  NULL at any depth         null
  BOOLEAN, integers         JSON booleans and integers (HUGEINT and UHUGEINT too, digits as they are)
  FLOAT, DOUBLE             JSON numbers in the engine's shortest text; NaN and the infinities, which JSON has no
                            number for, as the strings "NaN", "Infinity" and "-Infinity"
  BLOB                      base64 string
  LIST, fixed-size ARRAY    arrays
  STRUCT                    objects by field name (a field without a name under the empty name)
  MAP                       arrays of [key, value] arrays
  everything else           the engine's text of the value as a string: DECIMAL with all its digits, dates and
                            timestamps ("infinity" and "-infinity" included), times, INTERVAL, UUID, ENUM, UNION (its
                            member's text), JSON (its text, not its structure), BIT, BIGNUM
"""
import json

INTEGER_TYPES = ("tinyint", "smallint", "integer", "bigint", "utinyint", "usmallint", "uinteger", "ubigint",
                 "hugeint", "uhugeint")


def sql_text(text):
    return "'" + text.replace("'", "''") + "'"


# Types whose values the engine's to_json writes exactly as the forms above: a value of one of these, or a LIST or
# STRUCT of them, is written by one to_json call instead of text built piece by piece.
TO_JSON_LEAF_TYPES = ("boolean", "tinyint", "smallint", "integer", "bigint", "utinyint", "usmallint", "uinteger",
                      "ubigint", "varchar")


# Types whose text holds no character that a JSON string must escape: quoted as it is, without to_json's escaping.
PLAIN_TEXT_TYPES = ("date", "time", "time_ns", "time with time zone", "timestamp", "timestamp_s", "timestamp_ms",
                    "timestamp_ns", "timestamp with time zone", "interval", "uuid", "decimal", "bit")


def plain_field_name(name):
    """A field name that json.dumps and to_json write alike: printable ASCII without quote or backslash."""
    return all(" " <= c <= "~" and c not in "\\\"" for c in name)


def written_by_to_json(duck_type):
    kind = duck_type.id
    if kind == "list":
        return written_by_to_json(duck_type.children[0][1])
    if kind == "struct":
        return all(plain_field_name(name) and written_by_to_json(field_type)
                   for name, field_type in duck_type.children)
    # JSON is a VARCHAR to the engine, but to_json writes its structure, not its text.
    return kind in TO_JSON_LEAF_TYPES and str(duck_type) != "JSON"


def json_value_sql(expression, duck_type, depth=0):
    """SQL of the JSON text of `expression` (of DuckDB type `duck_type`); NULL where the value is NULL."""
    kind = duck_type.id
    if kind in ("list", "struct") and written_by_to_json(duck_type):
        return f"to_json({expression})"
    if kind == "boolean" or kind in INTEGER_TYPES:
        return f"CAST({expression} AS VARCHAR)"
    if kind in ("float", "double"):
        return (f"CASE WHEN isnan({expression}) THEN '\"NaN\"' WHEN isinf({expression}) THEN "
                f"CASE WHEN {expression} > 0 THEN '\"Infinity\"' ELSE '\"-Infinity\"' END "
                f"ELSE CAST({expression} AS VARCHAR) END")
    if kind == "blob":
        return f"'\"' || to_base64({expression}) || '\"'"
    if kind == "null":
        return "NULL"
    if kind in ("list", "array"):
        element_type = duck_type.children[0][1]
        if kind == "array":
            expression = f"CAST({expression} AS {element_type}[])"
        return json_elements_sql(expression, lambda element: json_member_sql(element, element_type, depth + 1),
                                 depth)
    if kind == "struct":
        # By position: a struct of unnamed fields has no name to extract by, and leaves as to_json writes it.
        fields = [(name, json_member_sql(f"struct_extract_at({expression}, {index + 1})", field_type, depth + 1))
                  for index, (name, field_type) in enumerate(duck_type.children)]
        return f"CASE WHEN {expression} IS NULL THEN NULL ELSE {json_object_sql(fields)} END"
    if kind == "map":
        # A map holds no NULL key, so every part of an entry is text.
        (_, key_type), (_, value_type) = duck_type.children
        return json_elements_sql(
            f"map_entries({expression})",
            lambda entry: f"concat('[', {json_value_sql(entry + '.key', key_type, depth + 1)}, ',', "
                          f"{json_member_sql(entry + '.value', value_type, depth + 1)}, ']')", depth)
    if kind in PLAIN_TEXT_TYPES:
        return f"'\"' || CAST({expression} AS VARCHAR) || '\"'"
    return f"to_json(CAST({expression} AS VARCHAR))"


def json_member_sql(expression, duck_type, depth):
    """The JSON text of a value inside an array, object or row, where NULL is written null."""
    return f"coalesce({json_value_sql(expression, duck_type, depth)}, 'null')"


def json_elements_sql(expression, element_sql, depth):
    element = f"tolvane_e{depth}"
    return f"'[' || array_to_string(list_transform({expression}, lambda {element}: {element_sql(element)}), ',') || ']'"


def json_object_sql(members, after=""):
    """SQL of a JSON object of (name, SQL of a member's text that is never NULL) pairs, and `after` behind it. One
    concat() of all parts: a chain of || builds every intermediate string."""
    parts = [sql_text(("{" if index == 0 else ",") + json.dumps(name) + ":") + ", " + member
             for index, (name, member) in enumerate(members)]
    return f"concat({', '.join(parts)}, {sql_text('}' + after)})" if parts else sql_text("{}" + after)


def json_line_sql(columns, types):
    """SQL of one NDJSON line, its line feed included, of a row whose columns are named `columns`: the row's relation
    is read with its columns renamed c0, c1, ..., so that result columns of one name stay apart."""
    return json_object_sql([(name, json_member_sql(f"c{index}", duck_type, 0))
                            for index, (name, duck_type) in enumerate(zip(columns, types))], "\n")


# Lines joined into one piece of the answer by the engine, so that Python handles a string per piece, not per row.
LINES_PER_PIECE = 2048


def json_pieces(relation):
    """The relation's rows as NDJSON in pieces of up to LINES_PER_PIECE lines: a function that runs the statement and
    gives (the piece's number, its lines as UTF-8, their count) of each piece, the pieces in no order, the lines of
    each in the relation's. An answer of one piece is read as it streams. A longer one is read again with its rows
    numbered and set down first, so that the lines are built on all the engine's threads even when the relation is
    read on one (a table of one row group); that plan's fixed cost would dominate a short answer."""
    renamed = ", ".join(f'"c{index}"' for index in range(len(relation.columns)))
    source = f"tolvane_rows AS tolvane_rows({renamed})" if renamed else "tolvane_rows"
    line = json_line_sql(relation.columns, relation.types)
    streamed = relation.query("tolvane_rows", f"SELECT {line} AS line FROM {source}")

    def pieces():
        first = streamed.fetchmany(LINES_PER_PIECE + 1)
        if len(first) <= LINES_PER_PIECE:
            return [(0, "".join(text for (text,) in first).encode(), len(first))] if first else []
        return relation.query("tolvane_rows", f"""
            WITH tolvane_numbered AS MATERIALIZED (SELECT row_number() OVER () AS tolvane_n, * FROM {source})
            SELECT (tolvane_n - 1) // {LINES_PER_PIECE} AS piece, encode(string_agg(line, '' ORDER BY tolvane_n)),
                   count(*)
            FROM (SELECT tolvane_n, {line} AS line FROM tolvane_numbered)
            GROUP BY piece""").fetchall()
    return pieces
