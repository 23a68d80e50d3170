
const call = (command, args) => window.__TOLVANE__.invoke(command, args).then((value) => ({ value }), (error) => ({ error }));
const out = { unstarted: await call("print_app", { url: "http://127.0.0.1:1/print-snapshots/a/b", title: "Sales" }) };
