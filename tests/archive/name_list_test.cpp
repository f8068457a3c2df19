#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "archive/name_list.h"

using ironquay::NameList;

namespace {

// Thousands of names, each offered three times and in between others, through several growths of the
// index: every distinct name is kept once, in the order it first came, byte for byte (case and empty
// names included).
TEST(NameList, KeepsFirstOfEachNameInOrderThroughGrowth) {
    std::vector<std::string> offered;
    for (int round = 0; round < 3; ++round)
        for (int k = round * 1000; k < 5000 + round * 1000; ++k) offered.push_back("Dir\\File" + std::to_string(k) + ".blp");
    offered.push_back("dir\\file1.blp"); // differs from Dir\File1.blp in case only
    offered.push_back("");
    offered.push_back("");

    NameList names;
    std::vector<std::string> want;
    std::set<std::string> seen;
    for (const std::string &name : offered) {
        const bool fresh = seen.insert(name).second;
        if (fresh) want.push_back(name);
        EXPECT_EQ(names.add(name), fresh) << name;
    }
    ASSERT_EQ(names.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(names[k], want[k]) << k;
}

} // namespace
