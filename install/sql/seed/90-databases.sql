-- Databases: the layout of the database list (1500) and the two forms that start an upgrade
-- of a version-1 database (1580) and an upscale to a database server (1600).
--
-- The forms post their fields; the action and the page to come back to travel in the form's
-- address. The password field is never filled in by a page.

UPDATE KDXTFolders SET
Header='<html><head><title>KELDRIX - Databases</title></head><body>
<h1>Databases</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=1570&iAction=[initialaction]">Upgrade a KELDRIX 1 database</a> | <a href="[serverpath]?Action=1590&iAction=[initialaction]">Upscale to a database server</a></p>
<table border="1" cellpadding="3" cellspacing="0">
<tr><th>#</th><th>Name</th><th>Type</th><th>Directory or server</th></tr>
',
BodyFolder='<tr><td>[linenumber]</td><td>[databasename]</td><td>[databasetype]</td><td>[databasepath]</td></tr>
',
Footer='</table>
</body></html>
'
WHERE ParentID=-1500;

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_upgradedatabase]',
'<html><head><title>KELDRIX - Upgrade a KELDRIX 1 database</title></head><body>
<h1>Upgrade a KELDRIX 1 database</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=1500">Databases</a></p>
<p>The folders and messages of the KELDRIX 1 database are copied into this forum, and its top folder becomes the forum''s root folder. Users, settings and templates are not copied; every copied folder gets the default rights of KELDRIX Users.</p>
<form method="post" action="[serverpath]?Action=1580&iAction=1500">
<table>
<tr><td>Full path of the KELDRIX 1 database on the server</td><td><input type="text" name="DatabasePath" size="80"></td></tr>
</table>
<p><input type="submit" value="Upgrade"></p>
</form>
</body></html>
', 10, 'Upgrade of a KELDRIX 1 database', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_upscaledatabase]',
'<html><head><title>KELDRIX - Upscale to a database server</title></head><body>
<h1>Upscale to a database server</h1>
<p><a href="kdxadmin.asp">Administration</a> | <a href="[serverpath]?Action=1500">Databases</a></p>
<p>The forum''s tables are created in the target database and every row is copied into it; the forum then runs on the target. The target database must exist and be empty.</p>
<form method="post" action="[serverpath]?Action=1600&iAction=1500">
<table>
<tr><td>Type</td><td><select name="DatabaseType"><option value="2" selected>SQL Server: PostgreSQL, schema dbo</option><option value="3">Oracle: PostgreSQL, the login''s own schema</option></select></td></tr>
<tr><td>Server</td><td><input type="text" name="DatabaseServerName" size="40"></td></tr>
<tr><td>Database name</td><td><input type="text" name="DatabaseName" size="40" maxlength="63"></td></tr>
<tr><td>Login</td><td><input type="text" name="DatabaseUserName" size="40"></td></tr>
<tr><td>Password</td><td><input type="password" name="DatabasePassword" size="40" autocomplete="off"></td></tr>
</table>
<p><input type="submit" value="Upscale"></p>
</form>
</body></html>
', 10, 'Upscale to a database server', 1);
