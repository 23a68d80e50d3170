"""The service's JSON description of column types (wire data types) and the DuckDB types they stand for."""

SCALAR_WIRE_NAMES = {
    "BOOLEAN": "boolean", "TINYINT": "int8", "SMALLINT": "int16", "INTEGER": "int32", "BIGINT": "int64",
    "UTINYINT": "uint8", "USMALLINT": "uint16", "UINTEGER": "uint32", "UBIGINT": "uint64", "HUGEINT": "hugeint",
    "UHUGEINT": "uhugeint", "FLOAT": "float32", "DOUBLE": "float64", "TIME": "time", "TIME WITH TIME ZONE": "timetz",
    "DATE": "date", "TIMESTAMP": "timestamp", "TIMESTAMP WITH TIME ZONE": "timestamptz", "TIMESTAMP_S": "timestamp_s",
    "TIMESTAMP_MS": "timestamp_ms", "TIMESTAMP_NS": "timestamp_ns", "INTERVAL": "interval", "VARCHAR": "varchar",
    "BLOB": "blob", "UUID": "uuid",
}
ENGINE_TYPES = {wire: engine for engine, wire in SCALAR_WIRE_NAMES.items()}
ENGINE_TYPES["json"] = "VARCHAR"


def wire_data_type(duck_type):
    """The service's JSON description of a DuckDB column type."""
    if duck_type.id == "decimal":
        children = dict(duck_type.children)
        return {"name": "decimal", "precision": children["precision"], "scale": children["scale"]}
    if duck_type.id == "list":
        return {"name": "list", "value_type": wire_data_type(duck_type.children[0][1])}
    if duck_type.id == "struct":
        return {"name": "struct", "keys": {name: wire_data_type(child) for name, child in duck_type.children}}
    if duck_type.id == "map":
        children = dict(duck_type.children)
        return {"name": "map", "key_type": wire_data_type(children["key"]),
                "value_type": wire_data_type(children["value"])}
    return {"name": SCALAR_WIRE_NAMES.get(str(duck_type), "varchar")}


def engine_type(wire):
    """The DuckDB SQL type text of a wire data type (the simulator's own inverse, for DDL)."""
    name = wire.get("name", "").lower()
    if name == "decimal":
        return f"DECIMAL({wire['precision']},{wire['scale']})"
    if name == "list":
        return engine_type(wire["value_type"]) + "[]"
    if name == "struct":
        return "STRUCT(" + ", ".join(f"{quote_identifier(key)} {engine_type(value)}"
                                     for key, value in wire["keys"].items()) + ")"
    if name == "map":
        return f"MAP({engine_type(wire['key_type'])}, {engine_type(wire['value_type'])})"
    return ENGINE_TYPES.get(name, "VARCHAR")


def quote_identifier(name):
    return '"' + name.replace('"', '""') + '"'
