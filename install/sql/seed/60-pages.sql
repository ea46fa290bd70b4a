-- The folder and message pages: the fragments they share, the layouts of the root folder and
-- of the special pages (outline, flat list, moderation queue, move targets, search results),
-- and the folder, message and layout-editor pages.
--
-- Selection forms post only their check boxes or radio buttons: the action, the folder and
-- the page to come back to travel in the form's address, and the buttons carry no name,
-- because every posted value is handed to the operation. A check box of a row carries the
-- row's key: "f" and a folder id, or "m" and a message id.

-- Bars at the top of every page. The forum bar holds the links of a visitor and those of a
-- signed-in member; the stylesheet shows one of them by the login name (Anonymous or not).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[html_forumbar]',
'<header class="kdxbar"><a class="kdxbrand" href="keldrix.asp?Action=2506">KELDRIX</a><nav aria-label="Forum"><a href="keldrix.asp?Action=2506[forumviewkeys]">Home</a> <a href="keldrix.asp?Action=2502&FVT=2[forumviewkeys]">All folders</a></nav><form class="kdxsearch" method="get" action="keldrix.asp"><input type="hidden" name="Action" value="2950"><input type="search" name="ValueToSearch" value="[valuetosearch]" placeholder="Search messages" aria-label="Search messages"> <button type="submit">Search</button></form><span class="kdxuser" data-login="[userconnectedloginname]"><span class="kdxsignedin">Signed in as <strong>[userconnectedloginname]</strong> &middot; [ifadmin]<a href="kdxadmin.asp">Administration</a> &middot; [endifadmin]<a href="keldrix.asp?Action=4170&iAction=2506">Switch user</a></span><span class="kdxsignedout"><a href="keldrix.asp?Action=4170&iAction=2506">Sign in</a> &middot; <a href="keldrix.asp?Action=4010&iAction=2506">Register</a></span></span></header>', 100, 'Bar at the top of the forum pages', 0);

-- Outline fragments: one indent step, and the links that open and close a folder or a thread.
-- The links keep the page, its view types and the open path; the folder links keep the folder
-- the page lists ("[pagekeys]"), since the open path counts its depths from there.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[icon_folderblank]',
'<span class="kdxindent"></span>', 3, 'One indent step of the outline views', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_expandfolder]',
'<a class="kdxtoggle" href="[serverpath]?Action=[actionid]&fte=[foldertoexpand]&FVT=[fviewtype]&MVT=[mviewtype]&iAction=[initialaction][pagekeys]" title="Open">+</a>', 2, 'Link that opens a folder of the outline', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_collapsefolder]',
'<a class="kdxtoggle" href="[serverpath]?Action=[actionid]&fte=[foldertoexpand]&FVT=[fviewtype]&MVT=[mviewtype]&iAction=[initialaction][pagekeys]" title="Close">&minus;</a>', 2, 'Link that closes a folder of the outline', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_expandmessage]',
'<a class="kdxtoggle" href="[serverpath]?Action=[actionid]&fid=[folderid]&mte=[messagetoexpand]&MVT=2&frm=[recordtostartwith]&iAction=[initialaction]" title="Show the replies">+</a>', 2, 'Link that opens a thread of the message outline', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_collapsemessage]',
'<a class="kdxtoggle" href="[serverpath]?Action=[actionid]&fid=[folderid]&mte=[messagetoexpand]&MVT=2&frm=[recordtostartwith]&iAction=[initialaction]" title="Hide the replies">&minus;</a>', 2, 'Link that closes a thread of the message outline', 0);

-- Links that depend on rights. A refused link leads to the sign-in page.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[url_showinsufficientright]',
'[serverpath]?Action=4170&fid=[folderid]&iAction=2506', 2, 'Address shown in place of a link the visitor may not use', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[url_showaddfolderpage]',
'[serverpath]?Action=2510&fid=[folderid]&iAction=[initialaction]', 2, 'Address of the add-folder form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_addfolder]',
'<a class="kdxbutton" href="[url_showaddfolderpage]">New folder</a>', 2, 'Link to the add-folder form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[url_showaddmessagepage]',
'[serverpath]?Action=3010&fid=[folderid]&iAction=[initialaction]', 2, 'Address of the new-thread form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_addmessage]',
'<a class="kdxbutton kdxprimary" href="[url_showaddmessagepage]">New thread</a>', 2, 'Link to the new-thread form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[url_showreplytomessagepage]',
'[serverpath]?Action=3260&fid=[folderid]&mid=[messageid]&iAction=[initialaction]', 2, 'Address of the reply form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_replytomessage]',
'<a class="kdxbutton kdxprimary" href="[url_showreplytomessagepage]">Reply</a>', 2, 'Link to the reply form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[url_showaddemailsubscription]',
'[serverpath]?Action=6520&fid=[folderid]&mid=[messageid]&iAction=3250', 2, 'Address of the e-mail subscription form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_showaddemailsubscription]',
'<a class="kdxbutton" href="[url_showaddemailsubscription]">Watch replies by e-mail</a>', 2, 'Link to the e-mail subscription form', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_attachfilenext]',
'<label class="kdxcheck"><input type="checkbox" name="MessageAttachFile" value="1"> Attach a file next</label>', 2, 'Choice of the post and reply forms to attach a file after posting (shown to those who may attach)', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_downloadfileattachment]',
'<p class="kdxattachment"><span class="kdxclipicon" aria-hidden="true"></span>Attached file: <a href="upload/[messagefilepath]">[messagefilename]</a> <span class="kdxsize">[messagefilesize]</span></p>', 2, 'Download link of the attached file, with its name and size', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_showpreviousmessage]',
'<a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]&MVT=[mviewtype]&iAction=[initialaction][forumviewkeys]" rel="prev">&laquo; Previous message</a>', 2, 'Link to the previous message of the list', 0);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[do_shownextmessage]',
'<a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]&MVT=[mviewtype]&iAction=[initialaction][forumviewkeys]" rel="next">Next message &raquo;</a>', 2, 'Link to the next message of the list', 0);

-- The root folder's own page (action 2506, the forum's home). New folders copy it.
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>[foldername] - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=2506[forumviewkeys]">Home</a><span class="kdxup" data-parent="[folderparentid]"> &rsaquo; <a href="[serverpath]?Action=2506&fid=[folderparentid][forumviewkeys]">Up</a></span></p>
<h1>[foldername]</h1>
<p class="kdxdescription">[folderdescription]</p>
<p class="kdxactions">[do_addmessage] [do_addfolder]</p>
<p class="kdxviews">Show messages as <a href="[serverpath]?Action=[actionid]&fid=[folderid]&MVT=1&iAction=[initialaction][forumviewkeys]">a list</a> &middot; <a href="[serverpath]?Action=[actionid]&fid=[folderid]&MVT=2&iAction=[initialaction][forumviewkeys]">threads</a> &middot; <a href="[serverpath]?Action=[actionid]&fid=[folderid]&MVT=4&iAction=[initialaction][forumviewkeys]">expanded threads</a></p>
[do_filterrange]
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th>#</th><th>Subject</th><th>From</th><th class="kdxdate">Date</th></tr></thead>
<tbody>
',
BodyFolder='<tr class="kdxfolder"><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[expandtype]<span class="kdxfoldericon"></span><a href="[serverpath]?Action=2506&fid=[folderid][forumviewkeys]">[foldername]</a><div class="kdxsub">[folderdescription]</div></td><td>[numberoffolders] folders, [numberofmessages] messages</td><td class="kdxdate">[folderdatecreated]</td></tr>
',
BodyMessage='<tr class="kdxmessage"><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[expandtype]<a target="[targetmessage]" href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]&MVT=[mviewtype]&iAction=[initialaction][forumviewkeys]">[messagesubject]</a> <span class="kdxclip" data-file="[messagefilepath]" role="img" aria-label="File attached" title="File attached"></span><div class="kdxsub">[messagebody50characters]</div></td><td>[messagesendername]</td><td class="kdxdate">[messagedate]</td></tr>
',
Footer='</tbody>
</table></div>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=0;

-- Outline of the folders (2502): folders open and close in place; the messages of the
-- current folder follow.
UPDATE KDXTFolders SET MsgPerPage=50,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Folders - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Folders</h1>
<p class="kdxviews">Show folders as <a href="[serverpath]?Action=2502&fid=[folderid]&FVT=2">an outline</a> &middot; <a href="[serverpath]?Action=2502&fid=[folderid]&FVT=4">the whole tree</a></p>
[do_filterrange]
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th>#</th><th>Folder or subject</th><th><span class="kdxhidden">Links</span></th><th class="kdxdate">Date</th></tr></thead>
<tbody>
',
BodyFolder='<tr class="kdxfolder"><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[expandtype]<span class="kdxfoldericon"></span><a href="[serverpath]?Action=2506&fid=[folderid][forumviewkeys]">[foldername]</a><div class="kdxsub">[folderdescription]</div></td><td>[ifadmin]<a href="kdxadmin.asp?Action=2505&fid=[folderid]">Manage</a>[endifadmin]</td><td class="kdxdate">[folderdatecreated]</td></tr>
',
BodyMessage='<tr class="kdxmessage"><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[expandtype]<a target="[targetmessage]" href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]&MVT=[mviewtype]&iAction=[initialaction][forumviewkeys]">[messagesubject]</a> <span class="kdxclip" data-file="[messagefilepath]" role="img" aria-label="File attached" title="File attached"></span><div class="kdxsub">[messagebody50characters]</div></td><td>[messagesendername]</td><td class="kdxdate">[messagedate]</td></tr>
',
Footer='</tbody>
</table></div>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-2500;

-- Second outline layout (2503): a compact folder tree, for a side frame.
UPDATE KDXTFolders SET MsgPerPage=0,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Folders - KELDRIX</title></head><body class="kdxside">
<h2>Folders</h2>
<ul class="kdxtree">
',
BodyFolder='<li>[expandtype]<a href="keldrix.asp?Action=2506&fid=[folderid][forumviewkeys]" target="[targetsearch]">[foldername]</a></li>
',
BodyMessage='',
Footer='</ul>
</body></html>
'
WHERE ParentID=-100;

-- Flat list of a folder (2505): its sub-folders and messages with check boxes for the
-- selection operations.
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Manage [foldername] - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=2505">Root</a><span class="kdxup" data-parent="[folderparentid]"> &rsaquo; <a href="[serverpath]?Action=2505&fid=[folderparentid]">Up</a></span></p>
<h1>[foldername]</h1>
<p class="kdxdescription">[folderdescription]</p>
<p class="kdxactions">[do_addfolder] [do_addmessage] <a class="kdxbutton" href="[serverpath]?Action=2590&fid=[folderid]&iAction=2505">Edit this folder</a> <a class="kdxbutton" href="[serverpath]?Action=2900&fid=[folderid]">Edit its layout</a> <a class="kdxbutton" href="[serverpath]?Action=5000&fid=[folderid]">Its rights</a> <a class="kdxbutton" href="[serverpath]?Action=6500&fid=[folderid]">Its e-mail subscriptions</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=2505&fid=[folderid]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th>Folder or subject</th><th>Approved</th><th class="kdxdate">Date</th><th><span class="kdxhidden">Links</span></th></tr></thead>
<tbody>
',
BodyFolder='<tr class="kdxfolder"><td><input type="checkbox" name="s[field_selection]" value="f[folderid]" aria-label="Select [foldername]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject"><span class="kdxfoldericon"></span><a href="[serverpath]?Action=2505&fid=[folderid]">[foldername]</a><div class="kdxsub">[folderdescription]</div></td><td>[folderapprovedreadable]</td><td class="kdxdate">[folderdatecreated]</td><td class="kdxrowlinks"><a href="[serverpath]?Action=2590&fid=[folderid]&iAction=[initialaction]">Edit</a> <a href="[serverpath]?Action=2900&fid=[folderid]">Layout</a> <a href="[serverpath]?Action=5000&fid=[folderid]">Rights</a> <a href="keldrix.asp?Action=2506&fid=[folderid]">View</a></td></tr>
',
BodyMessage='<tr class="kdxmessage"><td><input type="checkbox" name="s[field_selection]" value="m[messageid]" aria-label="Select [messagesubject]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[expandtype]<a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">[messagesubject]</a> <span class="kdxclip" data-file="[messagefilepath]" role="img" aria-label="File attached" title="File attached"></span><div class="kdxsub">[messagesendername] [messagesenderemail]</div></td><td>[messageapprovedreadable]</td><td class="kdxdate">[messagedate]</td><td class="kdxrowlinks"><a href="[serverpath]?Action=3230&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">Edit</a></td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" formaction="[serverpath]?Action=2570&fid=[folderid]&iAction=[initialaction]">Approve</button> <button type="submit" formaction="[serverpath]?Action=2580&fid=[folderid]&iAction=[initialaction]">Unapprove</button> <button type="submit" formaction="[serverpath]?Action=2610&fid=[folderid]&iAction=[initialaction]">Move</button> <button type="submit" class="kdxdanger" formaction="[serverpath]?Action=2550&fid=[folderid]&iAction=[initialaction]" onclick="return confirm(''Delete the selected folders and messages with all their content?'')">Delete</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-2550;

-- Moderation queue (2560): the folders and messages waiting for approval.
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Moderation queue - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Moderation queue</h1>
<p>Folders and messages waiting for approval in the folders you moderate.</p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=2560">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th>Folder or subject</th><th>Approved</th><th class="kdxdate">Date</th><th><span class="kdxhidden">Links</span></th></tr></thead>
<tbody>
',
BodyFolder='<tr class="kdxfolder"><td><input type="checkbox" name="s[field_selection]" value="f[folderid]" aria-label="Select [foldername]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject"><span class="kdxfoldericon"></span><a href="[serverpath]?Action=2505&fid=[folderid]">[foldername]</a><div class="kdxsub">[folderdescription]</div></td><td>[folderapprovedreadable]</td><td class="kdxdate">[folderdatecreated]</td><td class="kdxrowlinks"><a href="[serverpath]?Action=2590&fid=[folderid]&iAction=[initialaction]">Edit</a> <a href="[serverpath]?Action=2900&fid=[folderid]">Layout</a> <a href="[serverpath]?Action=5000&fid=[folderid]">Rights</a> <a href="keldrix.asp?Action=2506&fid=[folderid]">View</a></td></tr>
',
BodyMessage='<tr class="kdxmessage"><td><input type="checkbox" name="s[field_selection]" value="m[messageid]" aria-label="Select [messagesubject]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[expandtype]<a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">[messagesubject]</a> <span class="kdxclip" data-file="[messagefilepath]" role="img" aria-label="File attached" title="File attached"></span><div class="kdxsub">[messagesendername] [messagesenderemail]</div></td><td>[messageapprovedreadable]</td><td class="kdxdate">[messagedate]</td><td class="kdxrowlinks"><a href="[serverpath]?Action=3230&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">Edit</a></td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxprimary" formaction="[serverpath]?Action=2570&iAction=2560">Approve</button> <button type="submit" class="kdxdanger" formaction="[serverpath]?Action=2550&iAction=2560" onclick="return confirm(''Delete the selected folders and messages?'')">Delete</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-2600;

-- Move targets (2610): the whole tree; the chosen folder is posted first, the selection
-- follows in "lst".
UPDATE KDXTFolders SET MsgPerPage=0,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Move - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Move the selected items</h1>
<p>Choose the folder that receives them.</p>
<form method="post" action="[serverpath]?Action=2620&fid=[folderid]&iAction=2505">
<ul class="kdxtree kdxtargets">
',
BodyFolder='<li><label>[expandtype]<input type="radio" name="target" value="[folderid]" required> [foldername]</label></li>
',
BodyMessage='',
Footer='</ul>
<input type="hidden" name="lst" value="[listitems]">
<p class="kdxactions"><button type="submit" class="kdxprimary">Move here</button> <a href="[serverpath]?Action=2505&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
'
WHERE ParentID=-2800;

-- Search results (2950).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Search - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Messages matching &ldquo;[valuetosearch]&rdquo;</h1>
[do_filterrange]
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th>#</th><th>Subject</th><th>From</th><th class="kdxdate">Date</th></tr></thead>
<tbody>
',
BodyFolder='',
BodyMessage='<tr class="kdxmessage"><td class="kdxnum">[linenumber]</td><td class="kdxsubject"><a target="[targetmessage]" href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]&MVT=[mviewtype]&iAction=[initialaction][forumviewkeys]">[messagesubject]</a> <span class="kdxclip" data-file="[messagefilepath]" role="img" aria-label="File attached" title="File attached"></span><div class="kdxsub">[messagebody50characters]</div></td><td>[messagesendername]</td><td class="kdxdate">[messagedate]</td></tr>
',
Footer='</tbody>
</table></div>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-10;

-- Folder pages.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_foldersmain]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Folders - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Folders</h1>
<ul class="kdxmenu">
<li><a href="[serverpath]?Action=2502&FVT=2">Outline of the folders</a></li>
<li><a href="[serverpath]?Action=2505">Manage the root folder</a></li>
<li><a href="[serverpath]?Action=2560">Moderation queue</a></li>
<li><a href="[serverpath]?Action=2900&fid=[folderid]">Layout of [foldername]</a></li>
</ul>
</main>
</body></html>
', 10, 'Folders home', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addfolder]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>New folder - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>New folder in [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=2520&fid=[folderid]&iAction=[initialaction]">
<label>Title <input type="text" name="FolderName" maxlength="255" required autofocus></label>
<label>Description <textarea name="FolderDescription" rows="3"></textarea></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Create the folder</button> <a href="[serverpath]?Action=[initialaction]&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 1, 'Add-folder form of the forum page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addfolderadmin]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>New folder - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>New folder in [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=2520&fid=[folderid]&iAction=[initialaction]">
<label>Title <input type="text" name="FolderName" maxlength="255" required autofocus></label>
<label>Description <textarea name="FolderDescription" rows="3"></textarea></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Create the folder</button> <a href="[serverpath]?Action=[initialaction]&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Add-folder form of the administration page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_folderaddedmoderated]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Folder added - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Thank you</h1>
<p>Your folder will appear in [foldername] once a moderator has approved it.</p>
<p><a class="kdxbutton" href="[serverpath]?Action=[initialaction]&fid=[folderid]">Back</a></p>
</main>
</body></html>
', 1, 'Notice after adding a folder that waits for approval', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editfolder]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Edit [foldername] - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Edit [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=2600&fid=[folderid]&iAction=[initialaction]">
<input type="hidden" name="FolderID" value="[folderid]">
<label>Title <input type="text" name="FolderName" value="[foldername]" maxlength="255" required></label>
<label>Description <textarea name="FolderDescription" rows="3">[folderdescription]</textarea></label>
<label>Messages are archived after (days) <input type="number" name="FolderMaxMsgAge" value="[foldermaxmsgage]" min="0"></label>
<label>Rows per page (0: all on one page) <input type="number" name="FolderMaxMsgPerPage" value="[foldermaxmsgperpage]" min="0"></label>
<label class="kdxcheck"><input type="checkbox" name="FolderApproved" value="1" [folderapprovedhtmlcheck]> Approved</label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save</button> <a href="[serverpath]?Action=[initialaction]&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Edit-folder form', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_customizefolder]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Layout of [foldername] - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Layout of [foldername]</h1>
<p>A folder page is written as its header, a row for each sub-folder, a row for each message, and its footer. Rows per page: [foldermaxmsgperpage].</p>
<ul class="kdxmenu">
<li><a href="[serverpath]?Action=2905&fid=[folderid]&ftc=%5Bfolderlayout%5D">Edit the header</a></li>
<li><a href="[serverpath]?Action=2906&fid=[folderid]&ftc=%5Bfolderlayout%5D">Edit the folder row</a></li>
<li><a href="[serverpath]?Action=2907&fid=[folderid]&ftc=%5Bfolderlayout%5D">Edit the message row</a></li>
<li><a href="[serverpath]?Action=2908&fid=[folderid]&ftc=%5Bfolderlayout%5D">Edit the footer</a></li>
<li><a href="keldrix.asp?Action=2506&fid=[folderid]">View the folder</a></li>
</ul>
</main>
</body></html>
', 10, 'Layout editor home', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editfolderheader]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Layout of [foldername] - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Edit the header of [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=2910&fid=[folderid]">
<input type="hidden" name="FieldName" value="Header">
<label>Text of the header <textarea name="FolderPart" rows="18" class="kdxcode" spellcheck="false">[folderheader]</textarea></label>
<label class="kdxtags">Tags for this part [validtagsinheaderhtmlcombo]</label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save and preview</button> <button type="submit" formaction="[serverpath]?Action=2920&fid=[folderid]" formtarget="_blank">Preview only</button> <a href="[serverpath]?Action=2900&fid=[folderid]">Back</a></p>
</form>
</main>
</body></html>
', 10, 'Layout editor: the header', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editfolderbodyfolder]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Layout of [foldername] - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Edit the folder row of [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=2910&fid=[folderid]">
<input type="hidden" name="FieldName" value="BodyFolder">
<label>Text of the folder row <textarea name="FolderPart" rows="18" class="kdxcode" spellcheck="false">[folderbodyfolder]</textarea></label>
<label class="kdxtags">Tags for this part [validtagsinbodyfolderhtmlcombo]</label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save and preview</button> <button type="submit" formaction="[serverpath]?Action=2920&fid=[folderid]" formtarget="_blank">Preview only</button> <a href="[serverpath]?Action=2900&fid=[folderid]">Back</a></p>
</form>
</main>
</body></html>
', 10, 'Layout editor: the folder row', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editfolderbodymessage]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Layout of [foldername] - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Edit the message row of [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=2910&fid=[folderid]">
<input type="hidden" name="FieldName" value="BodyMessage">
<label>Text of the message row <textarea name="FolderPart" rows="18" class="kdxcode" spellcheck="false">[folderbodymessage]</textarea></label>
<label class="kdxtags">Tags for this part [validtagsinbodymessagehtmlcombo]</label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save and preview</button> <button type="submit" formaction="[serverpath]?Action=2920&fid=[folderid]" formtarget="_blank">Preview only</button> <a href="[serverpath]?Action=2900&fid=[folderid]">Back</a></p>
</form>
</main>
</body></html>
', 10, 'Layout editor: the message row', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editfolderfooter]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Layout of [foldername] - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Edit the footer of [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=2910&fid=[folderid]">
<input type="hidden" name="FieldName" value="Footer">
<label>Text of the footer <textarea name="FolderPart" rows="18" class="kdxcode" spellcheck="false">[folderfooter]</textarea></label>
<label class="kdxtags">Tags for this part [validtagsinfooterhtmlcombo]</label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save and preview</button> <button type="submit" formaction="[serverpath]?Action=2920&fid=[folderid]" formtarget="_blank">Preview only</button> <a href="[serverpath]?Action=2900&fid=[folderid]">Back</a></p>
</form>
</main>
</body></html>
', 10, 'Layout editor: the footer', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_searchwithoutresult]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Search - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>No message found</h1>
<p>No message matches &ldquo;[valuetosearch]&rdquo;. Try fewer or other words.</p>
<form class="kdxsearch kdxwide" method="get" action="[serverpath]"><input type="hidden" name="Action" value="2950"><input type="search" name="ValueToSearch" value="[valuetosearch]" aria-label="Search messages"> <button type="submit">Search</button></form>
</main>
</body></html>
', 1, 'Search without result', 1);

-- Message pages.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addmessage]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>New thread - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>New thread in [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=3020&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">
<label>Subject <input type="text" name="MessageSubject" value="" maxlength="255" required></label>
<label>Message <textarea name="MessageBody" rows="10"></textarea></label>
<label>Your name <input type="text" name="MessageSenderName" value="[userconnectedfirstname] [userconnectedlastname]" maxlength="100"></label>
<label>Your e-mail address <input type="email" name="MessageSenderEmail" value="[userconnectedemail]" maxlength="255"></label>
[do_attachfilenext]
<p class="kdxactions"><button type="submit" class="kdxprimary">Post</button> <a href="[serverpath]?Action=2506&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 1, 'New-thread form of the forum page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addmessageadmin]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>New thread - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>New thread in [foldername]</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=3020&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">
<label>Subject <input type="text" name="MessageSubject" value="" maxlength="255" required></label>
<label>Message <textarea name="MessageBody" rows="10"></textarea></label>
<label>Your name <input type="text" name="MessageSenderName" value="[userconnectedfirstname] [userconnectedlastname]" maxlength="100"></label>
<label>Your e-mail address <input type="email" name="MessageSenderEmail" value="[userconnectedemail]" maxlength="255"></label>
[do_attachfilenext]
<p class="kdxactions"><button type="submit" class="kdxprimary">Post</button> <a href="[serverpath]?Action=2506&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'New-thread form of the administration page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_replymessage]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Reply - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Reply</h1>
<article class="kdxmessagebox kdxquoted"><h2>[messagesubject]</h2>
<p class="kdxmeta">[messagesendername] &middot; [messagedate]</p>
<div class="kdxbody">[messagebody]</div></article>
<form class="kdxform" method="post" action="[serverpath]?Action=3270&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">
<label>Subject <input type="text" name="MessageSubject" value="Re: [messagesubject]" maxlength="255" required></label>
<label>Message <textarea name="MessageBody" rows="10"></textarea></label>
<label>Your name <input type="text" name="MessageSenderName" value="[userconnectedfirstname] [userconnectedlastname]" maxlength="100"></label>
<label>Your e-mail address <input type="email" name="MessageSenderEmail" value="[userconnectedemail]" maxlength="255"></label>
[do_attachfilenext]
<p class="kdxactions"><button type="submit" class="kdxprimary">Post</button> <a href="[serverpath]?Action=2506&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 1, 'Reply form of the forum page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_replymessageadmin]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Reply - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Reply</h1>
<article class="kdxmessagebox kdxquoted"><h2>[messagesubject]</h2>
<p class="kdxmeta">[messagesendername] &middot; [messagedate]</p>
<div class="kdxbody">[messagebody]</div></article>
<form class="kdxform" method="post" action="[serverpath]?Action=3270&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">
<label>Subject <input type="text" name="MessageSubject" value="Re: [messagesubject]" maxlength="255" required></label>
<label>Message <textarea name="MessageBody" rows="10"></textarea></label>
<label>Your name <input type="text" name="MessageSenderName" value="[userconnectedfirstname] [userconnectedlastname]" maxlength="100"></label>
<label>Your e-mail address <input type="email" name="MessageSenderEmail" value="[userconnectedemail]" maxlength="255"></label>
[do_attachfilenext]
<p class="kdxactions"><button type="submit" class="kdxprimary">Post</button> <a href="[serverpath]?Action=2506&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Reply form of the administration page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_messageaddedmoderated]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Message received - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Thank you</h1>
<p class="kdxmeta">[messagesubject]</p>
<p>Your message will appear in [foldername] once a moderator has approved it.</p>
<p><a class="kdxbutton" href="[serverpath]?Action=2506&fid=[folderid]">Back to [foldername]</a></p>
</main>
</body></html>
', 1, 'Notice after posting a message that waits for approval', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_attachfile]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Attach a file - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<h1>Attach a file to &ldquo;[messagesubject]&rdquo;</h1>
<form class="kdxform" method="post" enctype="multipart/form-data" action="[serverpath]?Action=3120&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">
<label>File <input type="file" name="File1" required></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Attach</button> <a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]">Skip</a></p>
</form>
</main>
</body></html>
', 1, 'Attach form of the forum page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_attachfileadmin]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Attach a file - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Attach a file to &ldquo;[messagesubject]&rdquo;</h1>
<form class="kdxform" method="post" enctype="multipart/form-data" action="[serverpath]?Action=3120&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">
<label>File <input type="file" name="File1" required></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Attach</button> <a href="[serverpath]?Action=3250&fid=[folderid]&mid=[messageid]">Skip</a></p>
</form>
</main>
</body></html>
', 10, 'Attach form of the administration page', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editmessage]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Edit a message - KELDRIX</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Edit a message</h1>
<p class="kdxmeta">Posted by [messagesenderid] on [messagedate] in [foldername].</p>
<form class="kdxform" method="post" action="[serverpath]?Action=3240&fid=[folderid]&mid=[messageid]&iAction=[initialaction]">
<label>Subject <input type="text" name="MessageSubject" value="[messagesubject]" maxlength="255" required></label>
<label>Message <textarea name="MessageBody" rows="10">[messagebodytext]</textarea></label>
<label>Sender name <input type="text" name="MessageSenderName" value="[messagesendername]" maxlength="100"></label>
<label>Sender e-mail address <input type="text" name="MessageSenderEmail" value="[messagesenderemail]" maxlength="255"></label>
<label class="kdxcheck"><input type="checkbox" name="MessageApproved" value="1" [messageapprovedhtmlcheck]> Approved</label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save</button> <a href="[serverpath]?Action=[initialaction]&fid=[folderid]">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Edit-message form', 1);
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_message]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>[messagesubject] - KELDRIX</title></head><body>
[html_forumbar]
<main class="kdxpage">
<nav class="kdxpath" aria-label="Where this message is"><a href="[serverpath]?Action=2506[forumviewkeys]" target="[targetsearch]">Home</a> &rsaquo; <a href="[serverpath]?Action=2506&fid=[folderid]&MVT=[mviewtype][forumviewkeys]" target="[targetsearch]">[foldername]</a></nav>
<article class="kdxmessagebox"><h1>[messagesubject]</h1>
<p class="kdxmeta">From <strong>[messagesendername]</strong> ([messagesenderid]) &middot; [messagedate]</p>
<div class="kdxbody">[messagebody]</div>
[do_downloadfileattachment]</article>
<p class="kdxactions">[do_replytomessage] [do_showaddemailsubscription]</p>
<nav class="kdxprevnext" aria-label="Previous and next message"><span>[do_showpreviousmessage]</span><span>[do_shownextmessage]</span></nav>
</main>
</body></html>
', 1, 'Message page', 1);

-- Which tokens stand in which part of a folder layout, for the tag lists of the layout
-- editor (its links ask for "[folderlayout]"). Context: 1 Header, 2 BodyFolder,
-- 4 BodyMessage, 8 Footer. Header and footer carry the page's folder, the folder row its
-- folder, the message row its message.
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[folderid]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[folderparentid]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[foldername]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[folderdescription]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[folderdatecreated]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[foldermaxmsgage]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[foldermaxmsgperpage]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[folderapproved]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[folderapprovedreadable]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[folderapprovedhtmlcheck]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[numberoffolders]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[numberofmessages]', 11);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[linenumber]', 6);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[field_selection]', 6);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[expandtype]', 6);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messageid]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagereplytomessageid]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagesubject]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagebody]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagebody50characters]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagesenderid]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagesendername]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagesenderemail]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagedate]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messageapproved]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messageapprovedreadable]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messageapprovedhtmlcheck]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[messagefilepath]', 4);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[do_filterrange]', 9);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[do_addfolder]', 9);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[do_addmessage]', 9);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[html_forumbar]', 9);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[html_adminbar]', 9);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[serverpath]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[actionid]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[initialaction]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[fviewtype]', 15);
INSERT INTO KDXTTokenRules (Parent, Child, Context) VALUES ('[folderlayout]', '[mviewtype]', 15);
