# The realtime load benchmark: 1,000 websocket clients on "social_presence" (run by hand).
add_executable(mirelo_realtime_bench ${CMAKE_CURRENT_LIST_DIR}/realtime_bench.cpp)
target_link_libraries(mirelo_realtime_bench PRIVATE mirelo_server_lib)
target_compile_definitions(mirelo_realtime_bench PRIVATE MIRELO_SERVER_BINARY="$<TARGET_FILE:mirelo-server>")
add_dependencies(mirelo_realtime_bench mirelo-server)
