// The words for whoever a thing belongs to.

const UNSEEN = "someone you cannot see";

export class Person {
  static label(who) {
    if (!who) {
      return null;
    }
    if (who.you) {
      return "You";
    }
    return who.name ? who.name : null;
  }

  static sortKey(who) {
    if (!who) {
      return "\uFFFF\uFFFF";
    }
    if (who.you) {
      return "\u0000";
    }
    return who.name ? who.name.toLowerCase() : "\uFFFF";
  }

  static belonging(who) {
    if (who?.you) {
      return { lead: "is yours", name: null };
    }
    if (who?.name) {
      return { lead: "belongs to", name: who.name };
    }
    return { lead: `belongs to ${UNSEEN}`, name: null };
  }

  static belongs(who) {
    const { lead, name } = Person.belonging(who);
    return name ? `${lead} ${name}` : lead;
  }
}
