
for (const end = Date.now() + 90000; document.getElementById("status-action")?.hidden !== false && Date.now() < end;) {
  await new Promise((resolve) => setTimeout(resolve, 100));
}
const action = document.getElementById("status-action");
const line = document.getElementById("status-message");
return { message: line.textContent, details: line.title, cut: line.scrollWidth > line.clientWidth,
         endpoint: document.getElementById("status-endpoint").textContent,
         action: action && !action.hidden ? action.textContent : null };
