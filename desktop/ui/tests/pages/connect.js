// The connecting modules on window.connect, for tests that drive them inside the page.

import { withoutUserinfo } from "../../common/userinfo.js";
import { BrowserSession } from "../../connect/browser-session.js";
import { BrowserSignIn } from "../../connect/browser-sign-in.js";
import { ConnectRequest } from "../../connect/connect-request.js";
import { ConnectScreen } from "../../connect/connect-screen.js";
import { ConnectStep } from "../../connect/connect-step.js";
import { ConnectTrouble } from "../../connect/connect-trouble.js";
import { EndpointUrl } from "../../connect/endpoint-url.js";
import { ProfileEdit } from "../../connect/profile-edit.js";
import { ProfileOptions } from "../../connect/profile-options.js";
import { SignInRequest } from "../../connect/sign-in-request.js";
import { ActionMenu } from "../../components/action-menu.js";
import { Modal } from "../../components/modal.js";
import { ConnectionIdentity } from "../../shell/connection-identity.js";
import { ConnectionInHand } from "../../shell/connection-in-hand.js";
import { ConnectionUser } from "../../shell/connection-user.js";
import { CurrentUser } from "../../shell/current-user.js";
import { ProfileMenu } from "../../shell/profile-menu.js";

window.connect = {
  BrowserSession, BrowserSignIn, ConnectRequest, ConnectScreen, Modal, ConnectStep, withoutUserinfo, ConnectTrouble, EndpointUrl, ProfileEdit,
  ProfileOptions, SignInRequest, ActionMenu, ConnectionIdentity, ConnectionInHand, ConnectionUser, CurrentUser, ProfileMenu,
};
document.body.dataset.ready = "true";
