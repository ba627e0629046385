// Many connections in turn through one loaded library leave no descriptor and no tagged block
// behind. The only test of its binary, so that tagging is switched on before the first
// allocation of the process.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>

#include "loopback.h"
#include "net/net_conn.h"
#include "net/net_library.h"
#include "platform/kernel/kernel.h"
#include "support/tagged_alloc.h"

namespace {

int open_descriptors()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (struct dirent *entry = readdir(dir))
        if (entry->d_name[0] != '.')
            count++;
    closedir(dir);
    return count;
}

uint32_t net_blocks()
{
    return ama_tag_count(AMA_TAG_NET_CONN) + ama_tag_count(AMA_TAG_NET_READ_BUFFER) +
           ama_tag_count(AMA_TAG_NET_WRITE_BUFFER);
}

TEST(ManyConnections, TenThousandInTurnLeakNothing)
{
    ama_set_enabled(1);
    ASSERT_EQ(ama_is_tagging(), 1);
    platform_set_windows_directory(WSOCK32_DIRECTORY);
    ASSERT_EQ(net_library_prepare(), 1);
    ASSERT_EQ(net_library_load(), 1);
    loopback::listener server;
    ASSERT_GE(server.fd, 0);

    // One connection first, so that everything made once per process exists before counting.
    int descriptors = -1;
    for (int i = 0; i <= 10000; i++) {
        if (i == 1)
            descriptors = open_descriptors();
        SOCKET socket;
        int peer;
        ASSERT_TRUE(server.connect_pair(&socket, &peer)) << "connection " << i;
        net_conn *conn = net_conn_create(NC_FREE_ON_CLOSE, 0, 0);
        ASSERT_NE(conn, nullptr);
        net_conn_set_socket(conn, socket);
        ASSERT_TRUE(loopback::send_text(peer, "QUIT\r\n"));
        char line[64];
        ASSERT_EQ(net_read_line(conn, line, sizeof line), 6);
        ASSERT_EQ(net_write(conn, "200:Closing connection.\r\n"), 25);
        ASSERT_EQ(loopback::receive(peer, 25), "200:Closing connection.\r\n");
        ASSERT_EQ(net_conn_close(conn), 0);
        ::close(peer);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(net_blocks(), 0u);
    EXPECT_EQ(net_library_refcount(), 1);
    net_library_release(0);
    EXPECT_EQ(net_library_refcount(), 0);
}

} // namespace
