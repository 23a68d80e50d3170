{#- A model whose post-hook fails under the variable fail_hooks, built only under hook_flows. -#}
{{ config(enabled=var('hook_flows', false), materialized='incremental', incremental_strategy='delete+insert', unique_key='day',
          post_hook="select {{ \"error('post-hook fails')\" if var('fail_hooks', false) else '1' }}") }}
select ordered_at::date as day, id, customer, amount
from {{ source('raw', 'orders') }}
{% if is_incremental() %}
where ordered_at::date >= (select max(day) from {{ this }})
{% endif %}
