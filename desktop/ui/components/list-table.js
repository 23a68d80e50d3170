// A list shown as a table whose rows the owner builds.

export class ListTable {
  #arrows = new Map();
  #headers = new Map();

  constructor({ columns, onSort = () => {}, className = "", dense = false, ruled = false }) {
    this.element = document.createElement("table");
    this.element.className = ["list-table", dense && "list-table-dense", ruled && "list-table-ruled", className]
      .filter(Boolean).join(" ");
    const head = this.element.createTHead().insertRow();
    for (const column of columns) {
      head.append(this.#header(column, onSort));
    }
    this.rows = this.element.createTBody();
  }

  #header(column, onSort) {
    const cell = document.createElement("th");
    cell.scope = "col";
    cell.dataset.column = column.key;
    const label = document.createElement("span");
    label.textContent = column.label;
    if (column.labelHidden) {
      label.className = "visually-hidden";
    }
    if (column.sortable) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "list-table-sort-button";
      const arrow = document.createElement("span");
      arrow.className = "list-table-sort";
      arrow.setAttribute("aria-hidden", "true");
      button.append(label, arrow);
      button.addEventListener("click", () => onSort(column.key));
      cell.append(button);
      this.#arrows.set(column.key, arrow);
    } else {
      cell.append(label);
    }
    this.#headers.set(column.key, cell);
    return cell;
  }

  markSorted(order) {
    for (const [key, cell] of this.#headers) {
      const sorted = order.sortedOn(key);
      const arrow = this.#arrows.get(key);
      if (arrow) {
        arrow.textContent = sorted ? (order.descending ? "↓" : "↑") : "";
      }
      cell.classList.toggle("sorted", sorted);
      if (sorted) {
        cell.setAttribute("aria-sort", order.descending ? "descending" : "ascending");
      } else {
        cell.removeAttribute("aria-sort");
      }
    }
  }
}
