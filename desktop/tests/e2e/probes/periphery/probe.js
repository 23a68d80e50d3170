
const heard = [];
for (const name of ["agents-configured", "path-configured"]) {
  window.__TOLVANE__.listen(name, ({ event, payload }) => heard.push([event, payload]));
}
await window.__TOLVANE__.invoke("record_app_log", { message: "the probe listens" });
const saved = await window.__TOLVANE__.invoke("save_app_file", new Uint8Array([97, 44, 98, 10, 0, 255]),
  { headers: { "x-tolvane-file-name": encodeURIComponent("../report 2024.csv") } }).then(
  (value) => ({ value }), (error) => ({ error }));
const link = document.createElement("a");
link.href = URL.createObjectURL(new Blob(["id,name\n1,one\n"], { type: "text/csv" }));
link.download = "rows.csv";
document.body.append(link);
link.click();
for (const end = Date.now() + 10000; heard.length < 2 && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
return { saved, heard };
