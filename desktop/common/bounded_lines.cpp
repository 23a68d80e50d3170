#include "common/bounded_lines.h"

#include <utility>

namespace tolvane {

void BoundedLines::feed(std::string_view bytes, const std::function<bool(std::string)> &take) {
	for (size_t start = 0; start < bytes.size();) {
		const size_t line_feed = bytes.find('\n', start);
		const bool ends_line = line_feed != std::string_view::npos;
		const size_t piece_end = ends_line ? line_feed + 1 : bytes.size();
		const std::string_view piece = bytes.substr(start, piece_end - start);
		start = piece_end;
		if (dropping_) {
			dropping_ = !ends_line;
			continue;
		}
		if (pending_.size() + piece.size() - (ends_line ? 1 : 0) > longest_) {
			std::string cut = std::move(pending_);
			cut.append(piece.substr(0, longest_ - cut.size()));
			cut.push_back('\n');
			pending_.clear();
			dropping_ = !ends_line;
			if (!take(std::move(cut))) {
				return;
			}
			continue;
		}
		pending_.append(piece);
		if (ends_line && !take(std::exchange(pending_, std::string()))) {
			return;
		}
	}
}

std::string BoundedLines::rest() {
	return std::exchange(pending_, std::string());
}

void LastLines::feed(std::string_view bytes) {
	lines_.feed(bytes, [this](std::string line) {
		keep(std::move(line));
		return true;
	});
}

std::string LastLines::text() {
	keep(lines_.rest());
	std::string all;
	for (const std::string &line : kept_) {
		all += line;
	}
	return all;
}

void LastLines::keep(std::string line) {
	kept_bytes_ += line.size();
	kept_.push_back(std::move(line));
	while (kept_bytes_ > most_bytes_) {
		kept_bytes_ -= kept_.front().size();
		kept_.pop_front();
	}
}

} // namespace tolvane
