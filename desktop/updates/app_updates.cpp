#include "updates/app_updates.h"

namespace tolvane::updates::app_updates {

state::UpdateState initial_state(PackageKind kind, const std::optional<std::string> &appimage) {
	switch (kind) {
	case PackageKind::AppImage:
		if (appimage && !appimage->empty()) {
			return {state::Idle {}};
		}
		return {state::NotOffered {state::Unavailable::LinuxPackage}};
	case PackageKind::Debian:
	case PackageKind::Rpm:
		return {state::NotOffered {state::Unavailable::LinuxPackage}};
	case PackageKind::None:
		break;
	}
	return {state::NotOffered {state::Unavailable::DevBuild}};
}

} // namespace tolvane::updates::app_updates
