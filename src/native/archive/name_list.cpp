/*
 * Keeps names end to end in one string and finds duplicates through a hash index whose slots refer
 * back to them by number. Adding grows the index if needed, then probes, then appends.
 */
#include "archive/name_list.h"

#include <functional>

namespace ironquay {

std::string_view NameList::operator[](size_t k) const {
    // After adding "ab" and "cde", ends_ holds 2 and 5, so name 1 starts at 2 and is 3 long.
    const size_t begin = k == 0 ? 0 : ends_[k - 1];
    return std::string_view(text_.data() + begin, ends_[k] - begin);
}

// The slot holding name, or the empty slot where it would go.
size_t NameList::find_slot(std::string_view name, size_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        if (slots_[slot] == 0 || (*this)[slots_[slot] - 1] == name) return slot;
    }
}

void NameList::grow_index() {
    std::vector<size_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    const size_t mask = slots_.size() - 1;
    for (size_t held : old) {
        if (held == 0) continue;
        size_t slot = std::hash<std::string_view>()((*this)[held - 1]) & mask;
        while (slots_[slot] != 0) slot = (slot + 1) & mask;
        slots_[slot] = held;
    }
}

bool NameList::add(std::string_view name) {
    // Growing comes before the probe because it moves the slots; the 513th name takes 1024 slots
    // to 2048.
    if ((ends_.size() + 1) * 2 > slots_.size()) grow_index();
    const size_t slot = find_slot(name, std::hash<std::string_view>()(name));
    if (slots_[slot] != 0) return false;
    text_.append(name.data(), name.size());
    ends_.push_back(text_.size());
    slots_[slot] = ends_.size();
    return true;
}

} // namespace ironquay
