import java.sql.Connection;
import java.sql.DriverManager;
import java.sql.ResultSet;
import java.sql.SQLException;
import java.sql.Statement;
import java.util.ArrayList;
import java.util.List;
import java.util.Properties;

/**
 * What a JDBC client with auto-commit off does on one side: an UPDATE then rollback(), then more work on the same
 * connection (an INSERT rolled back, an INSERT committed, auto-commit back on). Prints one line per step, "ok" or
 * "error: <message>", then one line per row of the table.
 *
 * Usage: java -cp duckdb_jdbc.jar RollbackFlow.java local FILE, or RollbackFlow.java service EXTENSION ENDPOINT TOKEN
 * CA_FILE EXTENSION_DIRECTORY.
 */
public class RollbackFlow {
    interface Step {
        void run() throws SQLException;
    }

    static final List<String> lines = new ArrayList<>();

    static void step(String name, Step step) {
        try {
            step.run();
            lines.add(name + ": ok");
        } catch (SQLException error) {
            lines.add(name + ": error: " + error.getMessage().split("\n")[0]);
        }
    }

    static Connection open(String[] args) throws SQLException {
        Properties properties = new Properties();
        if (args[0].equals("local")) {
            Connection connection = DriverManager.getConnection("jdbc:duckdb:", properties);
            connection.createStatement().execute("ATTACH '" + args[1] + "' AS lake");
            return connection;
        }
        properties.setProperty("allow_unsigned_extensions", "true");
        properties.setProperty("extension_directory", args[5]);
        Connection connection = DriverManager.getConnection("jdbc:duckdb:", properties);
        Statement statement = connection.createStatement();
        statement.execute("LOAD '" + args[1] + "'");
        statement.execute("SET ca_cert_file = '" + args[4] + "'");
        statement.execute("CREATE SECRET lake_secret (TYPE tolvane, ENDPOINT '" + args[2] + "', TOKEN '" + args[3]
                          + "', CA_BUNDLE '" + args[4] + "')");
        statement.execute("ATTACH 'tolvane:lake_secret' AS lake (TYPE tolvane)");
        return connection;
    }

    public static void main(String[] args) throws SQLException {
        Connection connection = open(args);
        Statement statement = connection.createStatement();
        step("setAutoCommit(false)", () -> connection.setAutoCommit(false));
        step("UPDATE", () -> statement.execute("UPDATE lake.main.existing SET label = 'changed' WHERE id = 1"));
        step("rollback()", connection::rollback);
        step("INSERT 50", () -> statement.execute("INSERT INTO lake.main.existing VALUES (50, 'rolled back')"));
        step("rollback() again", connection::rollback);
        step("INSERT 51", () -> statement.execute("INSERT INTO lake.main.existing VALUES (51, 'committed')"));
        step("commit()", connection::commit);
        step("setAutoCommit(true)", () -> connection.setAutoCommit(true));
        try (ResultSet rows = statement.executeQuery("SELECT id, label FROM lake.main.existing ORDER BY id")) {
            while (rows.next()) {
                lines.add("row: " + rows.getInt(1) + " " + rows.getString(2));
            }
        }
        connection.close();
        for (String line : lines) {
            System.out.println(line);
        }
    }
}
