{#- Incremental models and snapshots stage their rows in a relation of their own, then DELETE, UPDATE or MERGE the
    target from it on the service, which cannot read a local temporary table: stage them in a table of the target's
    catalog instead, in the schema dbt_temp (the model's meta temp_schema_name names another), dropped after the
    model's COMMIT. The schema is made once per run by the project's on-run-start hook, not by each model, so that
    models run side by side do not both create it. -#}
{% macro duckdb__dispatch_temporary_relation(target_relation, batch_id='') %}
  {% set relation = target_relation.incorporate(path=adapter.get_temp_relation_path(target_relation, batch_id)) %}
  {% do return({'relation': relation, 'temporary': false}) %}
{% endmacro %}
