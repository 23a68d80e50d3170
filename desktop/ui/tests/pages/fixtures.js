// Every module of the page's foundations, on window.ui, for tests that build their
// own fixtures inside the page.

import * as dom from "../../common/dom.js";
import { Clipboard } from "../../common/clipboard.js";
import { KeyNavigation } from "../../common/key-navigation.js";
import { Motion } from "../../common/motion.js";
import { StoredIds } from "../../common/stored-ids.js";
import { StoredPreference } from "../../common/stored-preference.js";
import { StoredSize } from "../../common/stored-size.js";
import { StoredValue } from "../../common/stored-value.js";
import { SortOrder } from "../../common/sort-order.js";
import { ActionMenu } from "../../components/action-menu.js";
import { Alert } from "../../components/alert.js";
import { Chip } from "../../components/chip.js";
import { CopyButton } from "../../components/copy-button.js";
import { DetailList } from "../../components/detail-list.js";
import { Dropdown } from "../../components/dropdown.js";
import { FilterSearch } from "../../components/filter-search.js";
import { HoverSwap } from "../../components/hover-swap.js";
import { InfoTip } from "../../components/info-tip.js";
import { ListTable } from "../../components/list-table.js";
import { renderMarkdown } from "../../components/markdown.js";
import { Modal } from "../../components/modal.js";
import { Popover } from "../../components/popover.js";
import { RefreshButton } from "../../components/refresh-button.js";
import { ResizeEdge } from "../../components/resize-edge.js";
import { ScrollStrip } from "../../components/scroll-strip.js";
import { SearchBox } from "../../components/search-box.js";
import { SegmentedChoice } from "../../components/segmented.js";
import { SettingsMenu } from "../../components/settings-menu.js";
import { SidePanel } from "../../components/side-panel.js";
import { StatusBadge } from "../../components/status-badge.js";
import { Theme } from "../../shell/theme.js";
import { ThemeToggle } from "../../shell/theme-toggle.js";

window.ui = {
  ...dom, Clipboard, KeyNavigation, Motion, StoredIds, StoredPreference, StoredSize, StoredValue, SortOrder,
  ActionMenu, Alert, Chip, CopyButton, DetailList, Dropdown, FilterSearch, HoverSwap, InfoTip, ListTable,
  renderMarkdown, Modal, Popover, RefreshButton, ResizeEdge, ScrollStrip, SearchBox, SegmentedChoice, SettingsMenu, SidePanel,
  StatusBadge, Theme, ThemeToggle,
};
document.body.dataset.ready = "true";
