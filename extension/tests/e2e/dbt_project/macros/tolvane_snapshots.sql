{#- A snapshot as one MERGE INTO (dbt's own form), instead of dbt-duckdb's UPDATE then INSERT: the service applies
    an UPDATE at once while the INSERT waits for the COMMIT, so a failure between them would keep the closed
    versions without their new ones. -#}
{% macro duckdb__snapshot_merge_sql(target, source, insert_cols) -%}
  {{ default__snapshot_merge_sql(target, source, insert_cols) }}
{%- endmacro %}
