
for (const end = Date.now() + 20000; document.getElementById("connect").hidden && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
await new Promise((resolve) => setTimeout(resolve, 200));
const error = document.getElementById("connect-error");
return { connect: !document.getElementById("connect").hidden, error: error && !error.hidden ? error.textContent : null };
