// What the detail page says about an app, in order, leaving out what the app does not say.

import { Person } from "../common/person.js";
import { AppStatus } from "./app-status.js";

// Every project's default file says nothing, whatever its letter case.
function fileOf(app) {
  return app.name && app.name.toLowerCase() !== "index.html" ? app.name : null;
}

const FACTS = [
  { key: "file", label: "File", shown: "text", value: fileOf },
  { key: "description", label: "Description", shown: "text", value: (app) => app.description },
  { key: "status", label: "Status", shown: "status", value: (app) => AppStatus.of(app) },
  { key: "owner", label: "Owner", shown: "role", value: (app) => (app.owner_role?.name ? app.owner_role : null) },
  { key: "created", label: "Created by", shown: "user", value: (app) => Person.label(app.created_by) },
  { key: "business", label: "Business contact", shown: "text", value: (app) => app.business_contact },
  { key: "technical", label: "Technical contact", shown: "text", value: (app) => app.technical_contact },
  { key: "problem", label: "Problem", shown: "problem", value: (app) => app.error },
];

export class AppFacts {
  static of(app) {
    return FACTS
      .map(({ key, label, shown, value }) => ({ key, label, shown, value: value(app) ?? null }))
      .filter(({ value }) => value !== null && value !== "");
  }
}
