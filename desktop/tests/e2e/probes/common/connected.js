{
  const offered = () => document.getElementById("connect-submit")?.offsetParent;
  for (const end = Date.now() + 120000; !offered() && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  document.getElementById("connect-submit").click();
  for (const end = Date.now() + 120000; document.getElementById("shell").hidden && Date.now() < end;) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
