#pragma once
// The stream sockets of the connections, for the .cpp files that touch them
// (this header brings asio in). Each runs on its I/O context's own executor
// instead of the type-erased one: a socket and each of its pending waits
// then carry a pointer to the context in place of a 56-byte executor, which
// idle connections pay for.

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

using Ntwk_SocketExecutor = boost::asio::io_context::executor_type;

class Ntwk_TcpSocket
    : public boost::asio::basic_stream_socket<boost::asio::ip::tcp, Ntwk_SocketExecutor> {
public:
    using basic_stream_socket::basic_stream_socket;
};

class Ntwk_LocalSocket
    : public boost::asio::basic_stream_socket<boost::asio::local::stream_protocol,
                                              Ntwk_SocketExecutor> {
public:
    using basic_stream_socket::basic_stream_socket;
};
