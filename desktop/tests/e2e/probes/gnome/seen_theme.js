
return { theme: document.documentElement.dataset.theme, stored: localStorage.getItem("tolvane-theme"),
  shown: [...document.querySelectorAll("body > main")].filter((section) => !section.hidden).map((section) => section.id) };
