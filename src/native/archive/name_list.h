#pragma once
// Distinct names kept as one block of text, for listings of hundreds of thousands of names: adding a
// name costs no allocation of its own, and whether the list holds a name already is one hash probe.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ironquay {

class NameList {
public:
    // Appends name unless the list holds it already (names compare byte for byte); true when appended.
    bool add(std::string_view name);

    size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Name k, in the order the names were added; valid until the next add.
    std::string_view operator[](size_t k) const;

private:
    size_t find_slot(std::string_view name, size_t hash) const;
    void grow_index();

    std::string text_;         // every name, one after the other
    std::vector<size_t> ends_; // where each name ends in text_
    // Open addressing: 1 + the index of the name a slot holds, 0 for an empty slot. The size is a power
    // of two, kept at least twice the names', so a probe ends soon.
    std::vector<size_t> slots_;
};

} // namespace ironquay
