"""Who may call the simulated service: its bearer tokens, the caller identity and the client execution policy."""
import copy
import threading

from tolvane_sim_answer import Answer

DEFAULT_TOKEN = "sim-token"
DEFAULT_TOKENS = {DEFAULT_TOKEN: {"principal_id": 1, "role_id": 1}}
DEFAULT_POLICY = {"local_execution": "allowed", "local_result_cache": "allowed", "policy_version": "sim-1",
                  "capabilities": ["QUERY_PARAMETERS"]}


class AccessService:
    """Accepted tokens with the principal and role each belongs to; every service route needs one of them."""

    def __init__(self, simulator):
        self.lock = threading.Lock()
        self.clear()
        simulator.route("GET", "/auth/me/identity", self.identity)
        simulator.route("GET", "/federation/policy", self.policy_answer)

    def clear(self):
        with self.lock:
            self.tokens = copy.deepcopy(DEFAULT_TOKENS)
            self.policy = copy.deepcopy(DEFAULT_POLICY)

    def set_tokens(self, tokens):
        """Replaces the accepted tokens: [{"token", "principal_id", "role_id"}]."""
        with self.lock:
            self.tokens = {entry["token"]: {"principal_id": entry.get("principal_id", 1),
                                            "role_id": entry.get("role_id", 1)} for entry in tokens}
            return sorted(self.tokens)

    def set_policy(self, policy):
        with self.lock:
            self.policy = policy
            return self.policy

    def caller(self, headers):
        """The identity of the request's bearer token, or None when it carries no accepted one."""
        scheme, _, token = (headers.get("Authorization") or "").partition(" ")
        with self.lock:
            return self.tokens.get(token.strip()) if scheme.lower() == "bearer" else None

    @staticmethod
    def unauthorized():
        return Answer.error(401, "UNAUTHENTICATED", "missing, expired or revoked bearer token")

    def identity(self, path, query, headers, body):
        return Answer.json(200, self.caller(headers))

    def policy_answer(self, path, query, headers, body):
        with self.lock:
            return Answer.json(200, self.policy)
