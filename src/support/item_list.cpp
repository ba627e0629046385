#include "support/item_list.h"

#include <string.h>

namespace {

item_node *create_node(item_list *list, const void *item, int32_t size, alloc_tag tag)
{
    if (list->capacity != 0 && list->count >= list->capacity)
        return nullptr;
    if (size < 0)
        size = 0;
    size_t node_size = sizeof(item_node);
    if (list->mode == ITEM_INLINE) {
        // The item takes the place of the data field; never allocate less than a whole node.
        size_t inline_size = offsetof(item_node, data) + (size_t)size;
        // With 8-byte pointers data starts at byte 24 of a 32-byte node: a 20-byte item needs 44
        // bytes, while a 3-byte item needs 27 and gets 32.
        if (inline_size > node_size)
            node_size = inline_size;
    }
    item_node *node = (item_node *)ama_alloc((uint32_t)node_size, tag);
    if (!node)
        return nullptr;
    memset(node, 0, sizeof(item_node));
    if (list->mode == ITEM_INLINE) {
        if (size > 0)
            memcpy(&node->data, item, (size_t)size);
    } else if (list->mode == ITEM_COPY) {
        // An item of size 0 still asks for a block, and a null result fails the append.
        void *copy = ama_alloc((uint32_t)size, tag);
        if (!copy) {
            ama_free(node);
            return nullptr;
        }
        if (size > 0)
            memcpy(copy, item, (size_t)size);
        node->data = copy;
    } else {
        node->data = (void *)item;
    }
    return node;
}

void free_node(item_list *list, item_node *node)
{
    // Only in this mode is data an owned pointer, so the mode must not change while the list holds
    // nodes.
    if (list->mode == ITEM_COPY && node->data)
        ama_free(node->data);
    ama_free(node);
}

} // namespace

void item_list_init(item_list *list, int32_t item_size, int32_t mode, int32_t capacity)
{
    list->first = nullptr;
    list->last = nullptr;
    list->count = 0;
    list->item_size = item_size;
    list->capacity = capacity;
    list->mode = mode;
    list->base = 0;
}

int item_list_append(item_list *list, const void *item, int32_t size, alloc_tag tag)
{
    item_node *node = create_node(list, item, size, tag);
    if (!node)
        return 0;
    node->next = nullptr;
    if (!list->last) {
        list->first = node;
        node->previous = nullptr;
    } else {
        list->last->next = node;
        node->previous = list->last;
    }
    list->last = node;
    list->count++;
    node->stamp = list->count + list->base;
    return 1;
}

int item_list_append_default(item_list *list, const void *item, alloc_tag tag)
{
    return item_list_append(list, item, list->item_size, tag);
}

item_node *item_list_remove(item_list *list, item_node *node)
{
    if (!list || !list->first || !node)
        return nullptr;
    if (node->previous)
        node->previous->next = node->next;
    else
        list->first = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        list->last = node->previous;
    item_node *result = node->next ? node->next : node->previous;
    // The first node gone: every other one moves down, which the base says at once. Elsewhere
    // only the nodes after it move.
    if (!node->previous)
        list->base++;
    else
        for (item_node *after = node->next; after; after = after->next)
            after->stamp--;
    free_node(list, node);
    list->count--;
    // Once in a billion removals from the front the stamps start again from 1.
    if (!list->first || list->base > (1 << 30))
        item_list_renumber(list);
    return result;
}

void item_list_clear(item_list *list)
{
    item_node *node = list->first;
    while (node) {
        item_node *next = node->next;
        free_node(list, node);
        node = next;
    }
    list->first = nullptr;
    list->last = nullptr;
    list->count = 0;
    list->base = 0;
}

void item_list_renumber(item_list *list)
{
    if (!list)
        return;
    int32_t position = 0;
    for (item_node *node = list->first; node; node = node->next)
        node->stamp = ++position;
    list->count = position;
    list->base = 0;
}
