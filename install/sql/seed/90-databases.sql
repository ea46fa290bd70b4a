-- Databases: the layout of the database list (1500) and the two forms that start an upgrade
-- of a version-1 database (1580) and an upscale to a database server (1600).
--
-- The forms post their fields; the action and the page to come back to travel in the form's
-- address. The password field is never filled in by a page.

UPDATE KDXTFolders SET
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Databases - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Databases</h1>
<p class="kdxactions"><a class="kdxbutton" href="[serverpath]?Action=1570&iAction=[initialaction]">Upgrade a KELDRIX 1 database</a> <a class="kdxbutton" href="[serverpath]?Action=1590&iAction=[initialaction]">Upscale to a database server</a></p>
<div class="kdxscroll" tabindex="0" role="region" aria-label="Registered databases"><table class="kdxlist">
<thead><tr><th>#</th><th>Name</th><th>Type</th><th>Directory or server</th></tr></thead>
<tbody>
',
BodyFolder='<tr><td>[linenumber]</td><td>[databasename]</td><td>[databasetype]</td><td>[databasepath]</td></tr>
',
Footer='</tbody>
</table></div>
</main>
</body></html>
'
WHERE ParentID=-1500;

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_upgradedatabase]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Upgrade a KELDRIX 1 database - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=1500">Databases</a> &rsaquo; upgrade</p>
<h1>Upgrade a KELDRIX 1 database</h1>
<p>The folders and messages of the KELDRIX 1 database are copied into this forum, and its top folder becomes the forum''s root folder. Users, settings and templates are not copied; every copied folder gets the default rights of KELDRIX Users.</p>
<form class="kdxform" method="post" action="[serverpath]?Action=1580&iAction=1500">
<label>Full path of the KELDRIX 1 database on the server <input type="text" name="DatabasePath" required></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Upgrade</button> <a href="[serverpath]?Action=1500">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Upgrade of a KELDRIX 1 database', 1);

INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_upscaledatabase]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Upscale to a database server - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=1500">Databases</a> &rsaquo; upscale</p>
<h1>Upscale to a database server</h1>
<p>The forum''s tables are created in the target database and every row is copied into it; the forum then runs on the target. The target database must exist and be empty.</p>
<form class="kdxform" method="post" action="[serverpath]?Action=1600&iAction=1500">
<label>Type <select name="DatabaseType"><option value="2" selected>SQL Server: PostgreSQL, schema dbo</option><option value="3">Oracle: PostgreSQL, the login''s own schema</option></select></label>
<label>Server <input type="text" name="DatabaseServerName" required></label>
<label>Database name <input type="text" name="DatabaseName" maxlength="63" required></label>
<label>Login <input type="text" name="DatabaseUserName" autocomplete="off"></label>
<label>Password <input type="password" name="DatabasePassword" autocomplete="off"></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Upscale</button> <a href="[serverpath]?Action=1500">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Upscale to a database server', 1);
