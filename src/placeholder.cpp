// Keeps the libraries non-empty while their folders are being filled; delete
// once src/client, src/records and src/shell have sources of their own.
