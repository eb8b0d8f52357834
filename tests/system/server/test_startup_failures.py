# SPDX-License-Identifier: MIT
"""A failed start prints one line to its caller's terminal, and leaves no files of a running server."""
import os
import re
import shutil
import socket
import subprocess
import unittest

import zarvo


class Failures(zarvo.TestCase):
    def assert_start_fails(self, server, message, logged=True):
        """message: a regular expression for the text of the one Critical line."""
        launch = server.start(check=False)
        self.assertRegex(launch.stderr, rf"\A{zarvo.DAY}: Critical: {message}\n\Z")
        self.assertEqual(launch.stdout, "")
        self.assertEqual(launch.status, 0)
        self.assertEqual(launch.wait_daemon_exit(), 1)
        for path in (server.pid_file, server.port_file):
            self.assertFalse(os.path.isfile(path), path)
        critical = [line for line in server.log().splitlines() if ": Critical: " in line]
        if logged:
            self.assertEqual(len(critical), 1, critical)
            self.assertEqual(critical[0].split(": ", 1)[1], launch.stderr.rstrip("\n").split(": ", 1)[1])
        else:
            self.assertEqual(critical, [])
        self.assertNotIn("Starting the server version", server.log())
        return launch

    def assert_recovers(self, server):
        """Checks that the next start succeeds without the cause, so no lock is left."""
        server.write_settings()
        server.start()
        self.assert_serves(server)

    def quoted(self, path):
        return f'"{re.escape(path)}"'

    def test_missing_user_path(self):
        server = self.prepare(certificate=False)
        os.rmdir(server.path)
        os.rmdir(os.path.dirname(server.path))
        before = sorted(os.walk(server.home))
        self.assert_start_fails(server, f"Failed to open the file {self.quoted(server.log_file)}: .+", logged=False)
        self.assertEqual(sorted(os.walk(server.home)), before)
        os.makedirs(server.path)
        self.assert_recovers(server)

    def test_log_that_cannot_be_opened(self):
        server = self.prepare()
        os.mkdir(server.log_file)
        launch = server.start(check=False)
        self.assertRegex(launch.stderr,
                         rf"\A{zarvo.DAY}: Critical: Failed to open the file {self.quoted(server.log_file)}: .+\n\Z")
        self.assertEqual((launch.status, launch.wait_daemon_exit()), (0, 1))
        self.assertFalse(os.path.exists(server.pid_file))

    def test_pid_file_that_cannot_be_written(self):
        server = self.prepare()
        os.mkdir(server.pid_file)
        self.assert_start_fails(server, f"Failed to open the file {self.quoted(server.pid_file)}: .+")
        os.rmdir(server.pid_file)
        self.assert_recovers(server)

    def test_port_file_that_cannot_be_written(self):
        server = self.prepare()
        os.mkdir(server.port_file)
        self.assert_start_fails(server, f"Failed to open the file {self.quoted(server.port_file)}: .+")
        os.rmdir(server.port_file)
        self.assert_recovers(server)

    def test_invalid_broadcast_address(self):
        for address in ("not an address", "300.1.1.1", "1.2.3.4.5", "", "host.example.org"):
            for port in (0, None):
                with self.subTest(address=address, port=port):
                    server = self.prepare({"BroadcastAddress": address, "BroadcastPort": port})
                    self.assert_start_fails(server, f"Invalid broadcast address {self.quoted(address)}")

    def test_invalid_broadcast_address_with_discovery_on(self):
        server = self.prepare()
        server.settings.update(BroadcastAddress="nowhere", BroadcastPort=6000 + server.displays.base)
        server.write_settings()
        self.assert_start_fails(server, 'Invalid broadcast address "nowhere"')
        server.settings.update(BroadcastAddress="127.0.0.1")
        self.assert_recovers(server)

    def test_taken_listen_port(self):
        with socket.socket() as other:
            other.bind(("0.0.0.0", 0))
            other.listen()
            port = other.getsockname()[1]
            server = self.prepare({"ListenPort": port})
            self.assert_start_fails(server, f'Failed to listen for SSL connections on port "{port}": .+')
        server.settings["ListenPort"] = 0
        self.assert_recovers(server)

    def test_taken_discovery_port(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
            other.bind(("0.0.0.0", 0))
            port = other.getsockname()[1]
            server = self.prepare({"BroadcastPort": port, "BroadcastAddress": "127.0.0.1"})
            self.assert_start_fails(server, f'Failed to listen for UDP connections on port "{port}": .+')
        server.settings["BroadcastPort"] = 0
        self.assert_recovers(server)

    def test_broken_key(self):
        message = "Invalid private key in file %s"
        for content in ("", "no key\n", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"):
            with self.subTest(content=content):
                server = self.prepare()
                zarvo.write(server.key, content)
                self.assert_start_fails(server, message % self.quoted(server.path + "/../server_key"))

    def test_key_with_a_pass_phrase(self):
        server = self.prepare()
        subprocess.run(["openssl", "rsa", "-in", server.key, "-aes256", "-passout", "pass:secret", "-out",
                        server.key + "2"], check=True, stderr=subprocess.DEVNULL, timeout=60)
        os.rename(server.key + "2", server.key)
        self.assert_start_fails(server, f"Invalid private key in file {self.quoted(server.path + '/../server_key')}")

    def test_broken_certificate(self):
        message = "Invalid certificate in file %s"
        for content in ("", "no certificate\n", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"):
            with self.subTest(content=content):
                server = self.prepare()
                zarvo.write(server.certificate, content)
                self.assert_start_fails(server, message % self.quoted(server.path + "/../server_cert"))

    def test_if_both_are_broken_only_the_key_is_named(self):
        server = self.prepare()
        zarvo.write(server.certificate, "no certificate")
        zarvo.write(server.key, "no key")
        self.assert_start_fails(server, f"Invalid private key in file {self.quoted(server.path + '/../server_key')}")

    def test_certificate_after_the_first_mebibyte_is_not_read(self):
        server = self.prepare()
        good = zarvo.read(server.certificate)
        zarvo.write(server.certificate, "\n" * 1048576 + good)
        self.assert_start_fails(server, f"Invalid certificate in file {self.quoted(server.path + '/../server_cert')}")
        zarvo.write(server.certificate, good + "\n" * 1048576)
        self.assert_recovers(server)

    def test_only_the_key_deleted(self):
        server = self.prepare()
        certificate = zarvo.read(server.certificate)
        os.unlink(server.key)
        key = self.quoted(server.path + "/../server_key")
        self.assert_start_fails(server, f"(Failed to open the file {key}: .+|Invalid private key in file {key})")
        self.assertEqual(zarvo.read(server.certificate), certificate)
        self.assertFalse(os.path.exists(server.key))

    def test_key_that_is_a_directory(self):
        server = self.prepare()
        os.unlink(server.key)
        os.mkdir(server.key)
        key = self.quoted(server.path + "/../server_key")
        self.assert_start_fails(server, f"Failed to (open|read from) the file {key}: .+")

    def test_server_does_not_wait_for_a_pipe(self):
        for name in ("log_file", "pid_file", "port_file", "certificate", "key"):
            with self.subTest(name=name):
                server = self.prepare()
                path = getattr(server, name)
                if os.path.exists(path):
                    os.unlink(path)
                os.mkfifo(path)
                launch = server.start(check=False)
                self.assertRegex(launch.stderr, rf'\A{zarvo.DAY}: Critical: Failed to open the file '
                                 rf'"\S+/{os.path.basename(path)}": Not a regular file\n\Z')
                self.assertEqual(launch.wait_daemon_exit(), 1)

    def test_openssl_missing(self):
        server = self.prepare(certificate=False, programs=["sh"])
        self.assert_start_fails(server, 'Failed to run the program "openssl": .+')

    def test_openssl_fails(self):
        server = self.prepare(certificate=False)
        cases = (("echo first >&2; echo second >&2; exit 3", "first"), ("exit 1", ""),
                 ("kill -9 $$", "The process crashed"))
        for script, text in cases:
            with self.subTest(script=script):
                server.install_program("openssl", script + "\n")
                if os.path.exists(server.log_file):
                    os.unlink(server.log_file)
                self.assert_start_fails(server, f'Failed to run the program "openssl": {text}')

    def test_warnings_of_openssl_are_no_failure(self):
        server = self.prepare(certificate=False)
        real = shutil.which("openssl")
        server.install_program("openssl", f'echo grumble >&2\n{real} "$@"\necho out\n')
        server.start()
        self.assert_serves(server)

    def test_session_directory_that_cannot_be_made(self):
        server = self.prepare()
        zarvo.write(server.sessions, "a file in its place")
        self.assert_start_fails(server, f"Failed to create the session directory {self.quoted(server.sessions)}")
        self.assertEqual(zarvo.read(server.sessions), "a file in its place")

    def test_session_directory_behind_a_dangling_link(self):
        server = self.prepare()
        os.symlink(os.path.join(server.home, "absent"), server.sessions)
        self.assert_start_fails(server, f"Failed to create the session directory {self.quoted(server.sessions)}")


if __name__ == "__main__":
    unittest.main()
