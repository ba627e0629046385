/*
 * Builds small lists through the item_list functions and checks the node chain after appends,
 * removals, renumbering and clearing. The parameterized fixture runs its tests once for each
 * storage mode, with a fresh list initialised before a test and cleared after it. Two helpers
 * carry most of the checking: one copies the items out in chain order, the other compares links,
 * count and positions with an actual walk. The plain tests at the end build their own lists,
 * because they need a capacity limit, another item size or the static initializer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/item_list.h"

namespace {

std::vector<int> items_in_order(const item_list &list)
{
    std::vector<int> items;
    for (item_node *node = list.first; node; node = node->next)
        items.push_back(*(int *)item_node_item(&list, node));
    return items;
}

// Walks both directions and checks the links, the count and the positions.
void expect_consistent(const item_list &list)
{
    // Positions are 1-based, so walked is raised before the comparison: the first node must report
    // 1. For an empty list the loop is skipped, and the checks after it then require a null last
    // and a count of 0.
    int walked = 0;
    item_node *previous = nullptr;
    for (item_node *node = list.first; node; node = node->next) {
        walked++;
        EXPECT_EQ(item_node_position(&list, node), walked);
        EXPECT_EQ(node->previous, previous);
        previous = node;
    }
    EXPECT_EQ(list.last, previous);
    EXPECT_EQ(list.count, walked);
}

struct ItemList : testing::TestWithParam<int> {
    item_list list;
    // Referencing nodes point straight into this array, so it has to live as long as the list. As
    // a fixture member it is still there when TearDown clears the nodes.
    int values[4] = {10, 20, 30, 40};
    void SetUp() override { item_list_init(&list, sizeof(int), GetParam(), 0); }
    void TearDown() override { item_list_clear(&list); }
    // Takes an index into values, 0 to 3, not the value itself: append(3) adds 40.
    void append(int i) { ASSERT_EQ(item_list_append_default(&list, &values[i], 1), 1); }
};

TEST_P(ItemList, RemovalReturnsTheRightNeighbourAndRenumbers)
{
    append(0);
    append(1);
    append(2);
    expect_consistent(list);
    EXPECT_EQ(list.first->flags, 0);
    EXPECT_EQ(list.first->level, 0);

    // Held across the removal of the middle node: the same node must come back as the right
    // neighbour, with its position lowered from 3 to 2.
    item_node *third = list.last;
    EXPECT_EQ(item_list_remove(&list, list.first->next), third);
    EXPECT_EQ(item_node_position(&list, third), 2);
    EXPECT_EQ(items_in_order(list), (std::vector<int>{10, 30}));
    expect_consistent(list);

    // The last node's removal gives the one before it; the only node's gives null.
    item_node *first = list.first;
    EXPECT_EQ(item_list_remove(&list, list.last), first);
    EXPECT_EQ(item_list_remove(&list, list.first), nullptr);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.last, nullptr);
    EXPECT_EQ(list.count, 0);

    // Nothing to remove: refused, nothing changes.
    EXPECT_EQ(item_list_remove(&list, nullptr), nullptr);
    append(3);
    EXPECT_EQ(item_list_remove(&list, nullptr), nullptr);
    EXPECT_EQ(list.count, 1);
}

// Removals from the front (the status lines' oldest line), the back and the middle, mixed with
// appends and a renumbering: positions stay 1, 2, ... count in chain order throughout.
TEST_P(ItemList, PositionsStayInOrderThroughRemovals)
{
    enum where { FRONT, BACK, MIDDLE, APPEND, RENUMBER };
    // Starting from three nodes, the length peaks at 6, never falls below 1 and ends at 2. MIDDLE
    // dereferences first->next, so a changed sequence must keep at least two nodes at those steps;
    // here they run with 6 and 5.
    const where steps[] = {APPEND, APPEND, APPEND,   FRONT,  APPEND, MIDDLE, FRONT, APPEND, APPEND,
                           BACK,   FRONT,  RENUMBER, APPEND, MIDDLE, FRONT,  FRONT, FRONT,  APPEND};
    for (int i = 0; i < 3; i++)
        append(i % 4);
    for (where step : steps) {
        switch (step) {
        case FRONT:
            item_list_remove(&list, list.first);
            break;
        case BACK:
            item_list_remove(&list, list.last);
            break;
        case MIDDLE:
            // Removes the second node, whatever the length.
            item_list_remove(&list, list.first->next);
            break;
        case APPEND:
            append(3);
            break;
        case RENUMBER:
            item_list_renumber(&list);
            break;
        }
        expect_consistent(list);
    }
    // A long run of appends and front removals, as the status lines make.
    for (int i = 0; i < 1000; i++) {
        // Appending before removing takes the length from 2 to 3 and back, so the list never runs
        // empty.
        append(i % 4);
        item_list_remove(&list, list.first);
    }
    expect_consistent(list);
}

TEST_P(ItemList, ClearKeepsTheSettings)
{
    append(0);
    append(1);
    item_list_clear(&list);
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.item_size, (int)sizeof(int));
    EXPECT_EQ(list.mode, GetParam());
    // Works without another item_list_init because the item size and mode survived the clear.
    append(2);
    EXPECT_EQ(items_in_order(list), (std::vector<int>{30}));
    expect_consistent(list);
}

std::string mode_name(const testing::TestParamInfo<int> &info)
{
    // Indexed by the mode value itself, so this order must match the constants: 0, 1, 2.
    static const char *const names[] = {"Ref", "Copy", "Inline"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Modes, ItemList, testing::Values(ITEM_REF, ITEM_COPY, ITEM_INLINE),
                         mode_name);

TEST(ItemListCapacity, AFullListRefusesAndKeepsItsNodes)
{
    item_list list;
    // The last argument caps the list at two nodes, so the third append returns 0. Appending the
    // same variable twice is accepted as two nodes.
    item_list_init(&list, sizeof(int), ITEM_COPY, 2);
    int value = 1;
    EXPECT_EQ(item_list_append_default(&list, &value, 1), 1);
    EXPECT_EQ(item_list_append_default(&list, &value, 1), 1);
    EXPECT_EQ(item_list_append_default(&list, &value, 1), 0);
    EXPECT_EQ(list.count, 2);
    expect_consistent(list);
    item_list_clear(&list);
}

// The item of a copying list no longer follows the caller's variable; a referencing list's does.
TEST(ItemListOwnership, CopyAndInlineDetachReferenceFollows)
{
    struct row {
        int mode;
        bool follows;
    } rows[] = {{ITEM_REF, true}, {ITEM_COPY, false}, {ITEM_INLINE, false}};
    for (const row &r : rows) {
        item_list list;
        // Five bytes, so the item is larger than an int; changing index 4 shows whether the final
        // byte was really stored.
        item_list_init(&list, 5, r.mode, 0);
        char item[5] = {'a', 'b', 'c', 'd', 'e'};
        ASSERT_EQ(item_list_append_default(&list, item, 1), 1);
        item[4] = 'z';
        char *stored = (char *)item_node_item(&list, list.first);
        EXPECT_EQ(stored[4], r.follows ? 'z' : 'e') << "mode " << r.mode;
        EXPECT_EQ(stored == item, r.mode == ITEM_REF);
        item_list_clear(&list);
    }
}

TEST(ItemListOwnership, RenumberOfNullDoesNothing)
{
    item_list_renumber(nullptr);
    item_list list = ITEM_LIST_INITIALIZER(4, ITEM_REF, 0);
    item_list_renumber(&list);
    EXPECT_EQ(list.count, 0);
}

} // namespace
