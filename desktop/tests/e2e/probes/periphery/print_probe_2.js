
const started = await call("start_server", {});
const base = started.value.base_url;
out.base = base;
out.elsewhere = await call("print_app", { url: base.replace("127.0.0.1", "localhost") + "/print-snapshots/a/b", title: "Sales" });
out.printed = await call("print_app", { url: base + "/print-snapshots/a/b", title: "Sales" });
out.again = await call("print_app", { url: base + "/print-snapshots/a/b", title: "Sales" });
return out;
