
await until(() => shown("#connect-submit"));
menu("show-logs");
await until(() => shown("#logs-held"));
return { held: shown("#logs-held") ? document.getElementById("logs-held").textContent : null };
