#include "supervision/sidecar_connection.h"

#include "common/overloaded.h"

namespace tolvane::sidecar_connection {

using namespace session::kept_session;

SidecarConnection SidecarConnection::on(const SessionHandle &session, session::access_token::AccessToken token) {
	return SidecarConnection {session.profile(), std::move(token), [session] {
		                          session.renew_now();
	                          }};
}

Outcome<SidecarConnection> SidecarConnection::restarting(const SessionHandle &session) {
	return std::visit(
	    Overloaded {
	        [&](const Renewed &renewed) -> Outcome<SidecarConnection> { return on(session, renewed.token); },
	        [](const RenewalFailed &failed) -> Outcome<SidecarConnection> {
		        return Failure {failed.failure.display()};
	        },
	        [](const Ended &ended) -> Outcome<SidecarConnection> { return Failure {ended.failure.display()}; },
	        [](const NotKept &) -> Outcome<SidecarConnection> { return Failure {NO_LONGER_KEPT}; },
	    },
	    session.renewed(RenewalCause::Expiring));
}

} // namespace tolvane::sidecar_connection
