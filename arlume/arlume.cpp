// The arlume shared library is assembled from the engine modules linked into it.
