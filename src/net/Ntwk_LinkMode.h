#pragma once
// How a server, a client or a socket meets its peers. Live is the product's
// way: a server binds its port and publishes it, a client connects over a
// socket, applies new service information on a later turn of the main loop and
// retries on a timer, and a message to an in-process peer is delivered on the
// main loop. InProcess keeps every peer inside the process (a host that runs
// servers and clients side by side, as tests do): a server binds nothing, a
// client joins only a server of the process, applies service information at
// once and never starts a socket attempt, and messages between joined sockets
// arrive before the send returns.

enum class Ntwk_LinkMode { Live, InProcess };
