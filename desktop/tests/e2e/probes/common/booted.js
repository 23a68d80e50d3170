for (const end = Date.now() + 120000; !document.getElementById("booting").hidden && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 50));
}
