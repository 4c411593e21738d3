/*
 * Keeps one descriptor from construction to destruction; m_port is filled in when the socket
 * opens.
 */
#include "tests/support/CEthernetTestRefusedPort.h"

#include "tests/support/detail/TestSocketCalls.h"

using namespace test_socket;

CEthernetTestRefusedPort::CEthernetTestRefusedPort()
{
    m_fd = OpenLoopback(false, 0, false, m_port);
}

CEthernetTestRefusedPort::~CEthernetTestRefusedPort()
{
    CloseFd(m_fd);
}
