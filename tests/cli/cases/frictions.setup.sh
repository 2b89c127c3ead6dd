# A file named as a bare scene name would be, that is no scene file.
printf 'say a script of that name\n' >lamp
