#pragma once
// How the web view's media pipeline reaches admitted files. The web view
// plays media through GStreamer, which has no source for custom URI schemes,
// so the program ships a small GStreamer source for "brova-asset" URIs. That
// source (in the web process) asks the program over a private Unix socket:
// it sends the asset URI and shuts its side; the program answers one byte,
// '1' with the opened file's descriptor attached when the file is admitted,
// else '0'. Only processes of the same user may ask.

// Environment variable through which the web process learns the socket.
#define BROVA_MEDIA_SOCKET_ENV "BROVA_MEDIA_SOCKET"
// The longest request accepted.
#define BROVA_MEDIA_MAX_REQUEST 65536
