#pragma once

#include <boost/asio/io_context.hpp>
#include <cstddef>

namespace base::starter {

// Asio keeps the reactor state of every socket in a pool that only grows (a block of about
// 170 bytes per socket open at once, freed at shutdown). Made during a burst of connections,
// these blocks sit between the connections' buffers and keep those pages resident long after
// the connections closed (about half of all connection memory). Opening and closing `count`
// sockets first makes the blocks lie together, so a burst gives its memory back once it is
// over. Leaves at least 1024 of the process's descriptors free while it runs (a moment).
void ReserveSocketStates(boost::asio::io_context& io, std::size_t count);

}  // namespace base::starter
