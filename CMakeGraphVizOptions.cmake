# Options of `cmake --graphviz=deps.dot build`: the project's libraries and the module only, which
# is the layer diagram of docs/architecture.md (`dot -Tsvg deps.dot -o deps.svg` draws it).
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS ".*test.*")
