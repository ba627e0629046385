// The module's general container: a doubly linked list with a running count, 1-based positions
// and an ownership mode.
//
//   first -> [node 1] <-> [node 2] <-> ... <-> [node count] <- last
//
// After every operation the chain from first along next reaches last and holds count nodes,
// and positions (item_node_position) run 1, 2, ... count. A node stores its position plus the
// list's base, so that removing the first node (the oldest status line, most often) moves
// every other position down by raising the base alone; removing the last changes none, and
// one in the middle moves only those after it. The list has no lock of its own: a list that
// several threads touch is used only under its owner's lock, traversal included.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "support/tagged_alloc.h"

enum {
    ITEM_REF = 0,    // data holds the caller's pointer; the list never copies or frees it
    ITEM_COPY = 1,   // data holds a tagged copy of the item, freed with the node
    ITEM_INLINE = 2, // the item's bytes live in the node itself, where data would be
};

struct item_node {
    uint16_t flags; // display state of the list control; 0 on creation, never read here
    int16_t level;  // nesting level of the list control; 0 on creation, never read here
    int32_t stamp;  // its position plus the list's base (item_node_position)
    item_node *next;
    item_node *previous;
    void *data; // ITEM_INLINE: the item's first bytes start here
};

struct item_list {
    item_node *first;
    item_node *last;
    int32_t count;
    int32_t item_size; // size used by item_list_append_default
    int32_t capacity;  // largest number of nodes; 0 = no limit
    int32_t mode;      // ITEM_REF, ITEM_COPY or ITEM_INLINE
    int32_t base;      // what a node's stamp holds beyond its position
};

// For module-wide lists that start out empty with fixed settings at load.
#define ITEM_LIST_INITIALIZER(item_size, mode, capacity)                                           \
    {                                                                                              \
        nullptr, nullptr, 0, (item_size), (capacity), (mode), 0                                    \
    }

// The node's 1-based position in its list.
inline int32_t item_node_position(const item_list *list, const item_node *node)
{
    return node->stamp - list->base;
}

// The item's address in every mode (the data field's value, or the inline bytes).
inline void *item_node_item(const item_list *list, item_node *node)
{
    return list->mode == ITEM_INLINE ? (void *)&node->data : node->data;
}

void item_list_init(item_list *list, int32_t item_size, int32_t mode, int32_t capacity);
// Appends at the end; 1 on success, 0 (list unchanged) when full or out of memory. Nodes and
// copies are allocated under tag. In ITEM_REF the item address itself is stored.
int item_list_append(item_list *list, const void *item, int32_t size, alloc_tag tag);
int item_list_append_default(item_list *list, const void *item, alloc_tag tag);
// Unlinks and frees node; returns the node that followed it, else the one before it, else null
// (also null, with nothing changed, for an empty list or a null node). The positions of the
// nodes after it move down by one.
item_node *item_list_remove(item_list *list, item_node *node);
// Frees every node (and copy); the settings stay.
void item_list_clear(item_list *list);
// Positions 1, 2, ... in chain order, and count set to the nodes walked; null does nothing.
void item_list_renumber(item_list *list);
