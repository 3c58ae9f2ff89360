# Installing Kalvune (cmake --install), its Debian package (cpack -G DEB), and the tests of both
# and of running several hosts behind HAProxy.
#
#   bin/kalvune                          the program
#   lib/kalvune/                         the module (Kalvune.so) and the libraries it and the
#                                        program share (the platform services, the component,
#                                        the suite's stand-ins); private, found through RPATH
#   share/kalvune/resources/             the localised texts ($KALVUNE_RESOURCES)
#   share/kalvune/schema/                the database schemas and the demo data
#   share/kalvune/dashboard/             the dashboard page (the program carries its own copy)
#   share/kalvune/odbc/odbcinst.ini      the ODBC driver configuration ($ODBCSYSINI)
#   lib/systemd/system/kalvune.service   the systemd unit
#   share/doc/kalvune/                   README, docs, and examples: kalvune.env, haproxy.cfg
include(GNUInstallDirs)

set(KALVUNE_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/kalvune)
set(KALVUNE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/kalvune)  # the package's name, in lower case
set(kalvune_libraries
    kalvune_automation kalvune_com kalvune_complus kalvune_ado kalvune_component kalvune_suite)

# Installed, the program finds its libraries beside it by a relative RPATH, so that the tree
# can move (a temporary root, another prefix).
file(RELATIVE_PATH libdir_from_bindir ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${KALVUNE_PRIVATE_LIBDIR})
set_target_properties(kalvune PROPERTIES INSTALL_RPATH "$ORIGIN/${libdir_from_bindir}")
set_target_properties(${kalvune_libraries} Kalvune PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS kalvune RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${kalvune_libraries} Kalvune
        LIBRARY DESTINATION ${KALVUNE_PRIVATE_LIBDIR} NAMELINK_SKIP)
install(DIRECTORY suite/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvune/resources)
install(FILES schema/sqlite.sql schema/postgresql.sql schema/demo_data.sql
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvune/schema)
install(FILES host/dashboard/index.html host/dashboard/dashboard.css host/dashboard/dashboard.js
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvune/dashboard)
install(FILES config/odbcinst.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/kalvune/odbc)
install(FILES deploy/kalvune.service DESTINATION lib/systemd/system)
install(FILES README.md docs/architecture.md docs/host.md docs/deploy.md
        DESTINATION ${KALVUNE_DOCDIR})
install(FILES deploy/kalvune.env deploy/haproxy.cfg DESTINATION ${KALVUNE_DOCDIR}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kalvune)
set(CPACK_PACKAGE_VENDOR "Kalvune")
set(CPACK_PACKAGE_CONTACT "Kalvune maintainers <kalvune@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Automation component of an accounting web front end, with its HTTP host")
set(CPACK_PACKAGE_INSTALL_DIRECTORY kalvune)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
# The libraries' own dependencies, found by dpkg-shlibdeps; the ODBC driver is loaded by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "odbc-postgresql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The package builds and installs into a temporary root with the expected files; its unit passes
# systemd-analyze verify and rates an exposure below 2 in systemd-analyze security. Labelled
# "packaging" (it builds the package: half a minute or so).
add_test(NAME packaging_test
         COMMAND ${PROJECT_SOURCE_DIR}/tests/deploy/packaging_test.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(packaging_test PROPERTIES LABELS packaging TIMEOUT 600)

# Two hosts behind HAProxy (deploy/haproxy.cfg) against a throw-away PostgreSQL server, one
# stopped under load. Labelled "deploy".
add_test(NAME two_hosts_test
         COMMAND ${PROJECT_SOURCE_DIR}/tests/deploy/two_hosts_test.py
                 --kalvune $<TARGET_FILE:kalvune>
                 --postgres $<TARGET_FILE:kalvune_postgres>
                 --config ${PROJECT_SOURCE_DIR}/deploy/haproxy.cfg)
set_tests_properties(two_hosts_test PROPERTIES LABELS deploy TIMEOUT 300)
