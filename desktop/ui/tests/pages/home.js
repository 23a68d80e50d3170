// The all-apps modules on window.home, for tests that drive them inside the page.

import { SortOrder } from "../../common/sort-order.js";
import { AppColumns } from "../../home/app-columns.js";
import { AppFacets } from "../../home/app-facets.js";
import { AppFilter } from "../../home/app-filter.js";
import { AppListing } from "../../home/app-listing.js";
import { AppStatus } from "../../home/app-status.js";
import { AppToken } from "../../home/app-token.js";
import { Marketplace } from "../../home/marketplace.js";

window.home = { AppColumns, AppFacets, AppFilter, AppListing, AppStatus, AppToken, Marketplace, SortOrder, invoke: window.__TOLVANE__.invoke };
document.body.dataset.ready = "true";
