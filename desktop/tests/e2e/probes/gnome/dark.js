
await note("light");
localStorage.setItem("tolvane-theme", "dark");
location.reload();
