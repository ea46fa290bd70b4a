-- Content: the forbidden-word list layout and the add and edit forms of a forbidden word.
--
-- The delete form posts only its check boxes (every posted value is deleted as a word): the
-- action and the page to come back to travel in the form's address and the button has no
-- name. The word being edited travels as "ftid": URL-encoded in links, as a hidden field in
-- the edit form.

-- Forbidden words (6000).
UPDATE KDXTFolders SET MsgPerPage=20,
Header='<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Forbidden words - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<h1>Forbidden words</h1>
<p class="kdxdescription">Every word of this list is replaced by its replacement in the folder titles and descriptions and in the subjects, texts, sender names and addresses of messages stored from now on. Letter case is ignored, and words are also found inside longer words.</p>
<p class="kdxactions"><a class="kdxbutton kdxprimary" href="[serverpath]?Action=6010&iAction=6000">Add a forbidden word</a></p>
[do_filterrange]
<form method="post" action="[serverpath]?Action=6030&iAction=[initialaction]">
<div class="kdxscroll"><table class="kdxlist">
<thead><tr><th><span class="kdxhidden">Select</span></th><th>#</th><th><a href="[serverpath]?Action=6000&sb=Word&so=[not_sortorder]">Word</a></th><th><a href="[serverpath]?Action=6000&sb=ReplaceWith&so=[not_sortorder]">Replaced by</a></th><th><span class="kdxhidden">Links</span></th></tr></thead>
<tbody>
',
BodyFolder='<tr><td><input type="checkbox" name="w[field_selection]" value="[filtername]" aria-label="Select [filtername]"></td><td class="kdxnum">[linenumber]</td><td class="kdxsubject">[filtername]</td><td>[filterreplacewith]</td><td class="kdxrowlinks"><a href="[serverpath]?Action=6040&ftid=[filternameurl]&iAction=6000">Edit</a></td></tr>
',
Footer='</tbody>
</table></div>
<p class="kdxactions"><button type="submit" class="kdxdanger">Delete the selected words</button></p>
</form>
[do_filterrange]
</main>
</body></html>
'
WHERE ParentID=-6000;

-- Add a forbidden word (6010, posting 6020).
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_addfilter]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Add a forbidden word - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=6000">Forbidden words</a> &rsaquo; new</p>
<h1>Add a forbidden word</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=6020&iAction=6000">
<label>Word or phrase <input type="text" name="FilterName" maxlength="255" required></label>
<label>Replace with <input type="text" name="FilterReplaceBy" maxlength="255"></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Add</button> <a href="[serverpath]?Action=6000">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Add a forbidden word', 1);

-- Edit a forbidden word (6040, posting 6050). Only the replacement changes.
INSERT INTO KDXTConfigs (Name, Body, TokenType, Description, System) VALUES ('[page_editfilter]',
'<!DOCTYPE html>
<html lang="en"><head>[html_head]<title>Edit a forbidden word - KELDRIX administration</title></head><body>
[html_adminbar]
<main class="kdxpage">
<p class="kdxpath"><a href="[serverpath]?Action=6000">Forbidden words</a> &rsaquo; [filtername]</p>
<h1>Edit a forbidden word</h1>
<form class="kdxform" method="post" action="[serverpath]?Action=6050&iAction=6000">
<input type="hidden" name="ftid" value="[filtername]">
<dl class="kdxfacts"><dt>Word or phrase</dt><dd>[filtername]</dd></dl>
<label>Replace with <input type="text" name="FilterReplaceBy" maxlength="255" value="[filterreplacewith]"></label>
<p class="kdxactions"><button type="submit" class="kdxprimary">Save</button> <a href="[serverpath]?Action=6000">Cancel</a></p>
</form>
</main>
</body></html>
', 10, 'Edit a forbidden word', 1);
